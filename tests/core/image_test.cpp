// libvips first: its glib headers must come before Qt's.
#include <vips/vips8>

#include <gtest/gtest.h>

#include "support/damaged_images.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "velmora/core/image.h"
#include "velmora/core/lanczos.h"
#include "velmora/core/records.h"

#include <sys/stat.h>

using namespace velmora;
using velmora::testing::readFile;
using velmora::testing::TempDir;
using velmora::testing::writeFile;
using vips::VImage;

namespace {

// A w x h test card: a horizontal ramp in red, a vertical one in green, blue constant.
Image card(int w, int h, bool alpha = false) {
    Image img(w, h, alpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            // The ramp runs from 0 in the first column to 255 in the last; at w = 24, x = 23 gives
            // 23 * 255 / 23 = 255. The max keeps a one-pixel side from dividing by zero.
            p[0] = std::uint8_t(x * 255 / std::max(1, w - 1));
            p[1] = std::uint8_t(y * 255 / std::max(1, h - 1));
            p[2] = 90;
            // With alpha, the left half is fully transparent and the right half opaque, yet the
            // colours continue under the transparent part.
            p[3] = alpha ? std::uint8_t(x < w / 2 ? 0 : 255) : 255;
        }
    return img;
}

// Wraps the four-byte pixels as a vips image and keeps the first `bands` channels, so 3 drops
// alpha. The pixels are used in place rather than copied, hence the const_cast; the final copy
// only relabels the image as sRGB.
VImage toVips(const Image& img, int bands) {
    VImage v =
        VImage::new_from_memory(const_cast<std::uint8_t*>(img.pixels.data()), img.pixels.size(),
                                img.width, img.height, 4, VIPS_FORMAT_UCHAR);
    if (bands < 4) v = v.extract_band(0, VImage::option()->set("n", bands));
    return v.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The CRC-32 that PNG chunks carry, worked out bit by bit. The bytes are taken as unsigned char
// because a negative char would be sign-extended and disturb the upper 24 bits of the sum.
std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its numbers with the most significant byte first: 100000 is 0x000186A0 and becomes 00
// 01 86 A0. The braced list builds the string from four chars, so zero bytes are kept.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A PNG of a few dozen bytes that declares width x height pixels.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height) {
    // In a PNG chunk the length counts the data alone, while the checksum covers type and data.
    // Correct checksums keep the declared size as the thing under test, not a damaged chunk.
    auto chunk = [](const std::string& type, const std::string& data) {
        return be32(std::uint32_t(data.size())) + type + data + be32(crc32(type + data));
    };
    // The explicit lengths here and below matter: without them the string would end at the first
    // zero byte.
    const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
           chunk("IEND", "");
}

// Pixels that compress badly, so that the coded data spans the whole file.
Image noise(int w, int h) {
    Image img(w, h);
    std::uint32_t state = 12345;
    // A fixed seed gives the same noise on each run. Bits 16 to 23 of the state are used because
    // the lowest bits of such a generator repeat after a few steps.
    for (auto& byte : img.pixels) byte = std::uint8_t((state = state * 1103515245u + 12345u) >> 16);
    return img;
}

// Encodes the picture in memory without its alpha, with the suffix choosing the format. vips hands
// over the buffer, so it is copied into the string and then released with g_free.
std::string encoded(const Image& img, const char* suffix) {
    void* buffer = nullptr;
    std::size_t length = 0;
    toVips(img, 3).write_to_buffer(suffix, &buffer, &length);
    const std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

}  // namespace

TEST(LoadOriented, AppliesTheOrientationTag) {
    TempDir dir;
    VImage v = toVips(card(40, 30), 3).copy();
    v.set("orientation", 6);  // stored landscape, shown turned by 90 degrees
    v.jpegsave((dir / "turned.jpg").c_str());
    const auto img = loadOriented(dir / "turned.jpg");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 30);
    EXPECT_EQ(img->height, 40);
}

TEST(LoadOriented, ConvertsEveryKindOfImageToEightBitSrgb) {
    TempDir dir;
    const Image src = card(24, 16);
    // src has to stay alive while rgb is in use, since rgb and the images derived from it read its
    // pixels in place when they are saved.
    VImage rgb = toVips(src, 3);
    // 257 is 65535 / 255, so each 8-bit value has an exact 16-bit counterpart whose two bytes are
    // equal: 90 becomes 23130, or 0x5A5A. That is why deep.png can be compared for equality below.
    rgb.cast(VIPS_FORMAT_USHORT)
        .linear(257, 0)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .pngsave((dir / "deep.png").c_str());
    rgb.colourspace(VIPS_INTERPRETATION_B_W).pngsave((dir / "grey.png").c_str());
    auto convert = [&](const char* profile) {
        return rgb.icc_transform(
            profile,
            VImage::option()->set("input_profile", "srgb")->set("intent", VIPS_INTENT_RELATIVE));
    };
    convert("cmyk").jpegsave((dir / "cmyk.jpg").c_str());
    convert("p3").pngsave((dir / "p3.png").c_str());
    toVips(card(24, 16, true), 4).pngsave((dir / "alpha.png").c_str());

    for (const char* name : {"deep.png", "grey.png", "cmyk.jpg", "p3.png", "alpha.png"}) {
        const auto img = loadOriented(dir / name);
        ASSERT_TRUE(img) << name;
        EXPECT_EQ(img->width, 24) << name;
        EXPECT_EQ(img->height, 16) << name;
        // Grey, CMYK and RGB sources alike must end up with four bytes per pixel.
        ASSERT_EQ(img->pixels.size(), 24u * 16 * 4) << name;
        EXPECT_EQ(img->hasAlpha, std::string(name) == "alpha.png") << name;
    }
    // 16-bit values come down to the same 8-bit values; wide-gamut pixels come back near sRGB.
    EXPECT_EQ(loadOriented(dir / "deep.png")->pixels, src.pixels);
    const auto p3 = loadOriented(dir / "p3.png");
    // 97 leaves a remainder of 1 when divided by 4, so successive samples move through red, green,
    // blue and alpha in turn.
    for (std::size_t i = 0; i < p3->pixels.size(); i += 97)
        EXPECT_NEAR(p3->pixels[i], src.pixels[i], 4) << i;
}

TEST(LoadOriented, BadFilesGiveNoImage) {
    TempDir dir;
    writeFile(dir / "empty.png", "");
    writeFile(dir / "text.jpg", "This is a note, not a photograph.\n");
    toVips(card(64, 64), 3).jpegsave((dir / "whole.jpg").c_str());
    const std::string jpeg = readFile(dir / "whole.jpg");
    writeFile(dir / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    // A correct PNG signature with no valid chunk after it: recognising the format must not be
    // enough to accept the file.
    writeFile(dir / "garbage.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\x42'));
    writeFile(dir / "bomb.png", pngDeclaring(100000, 100000));  // ten gigapixels declared

    for (const char* name :
         {"empty.png", "text.jpg", "truncated.jpg", "garbage.png", "bomb.png", "missing.png"})
        EXPECT_FALSE(loadOriented(dir / name)) << name;
    // The in-memory decoder has to refuse the same half file as the path-based one.
    EXPECT_FALSE(decodeImage(jpeg.data(), jpeg.size() / 2));
}

TEST(LoadOriented, ACutFileIsRefusedEveryTime) {
    // Noise compresses badly, so the data spans several chunks (PNG) or scans; the cuts fall
    // anywhere from the header to the last few bytes of pixel data.
    TempDir dir;
    for (const char* suffix : {".png", ".jpg", ".webp"}) {
        SCOPED_TRACE(suffix);
        const std::string whole = encoded(noise(64, 48), suffix);
        // The whole file must decode first; otherwise the refusals below would say nothing about
        // the cut.
        ASSERT_TRUE(decodeImage(whole.data(), whole.size()));
        // PNG: IEND and the last chunk's checksum (16 bytes) end the file; JPEG: its end marker.
        const std::size_t last = whole.size() - (suffix == std::string(".png") ? 17 : 3);
        for (const std::size_t cut :
             {std::size_t(187), whole.size() / 4, whole.size() / 2, whole.size() * 9 / 10, last}) {
            const std::filesystem::path file = dir / ("cut" + std::to_string(cut) + suffix);
            writeFile(file, whole.substr(0, cut));
            // Repeating in one process would reveal a refusal that depends on what an earlier
            // attempt left behind, for example in libvips's operation cache.
            for (int attempt = 0; attempt < 4; ++attempt) {
                EXPECT_FALSE(decodeImage(whole.data(), cut)) << cut << " try " << attempt;
                EXPECT_FALSE(loadOriented(file)) << cut << " try " << attempt;
            }
        }
    }
}

TEST(LoadOriented, JpegWithDamagedDataIsRefusedAndStrayBytesAreNot) {
    const std::string jpeg = encoded(noise(64, 48), ".jpg");
    const std::string liar = velmora::testing::jpegDeclaring(jpeg, 10000, 10000);
    const std::string damaged = velmora::testing::jpegWithDamagedScan(jpeg);
    const std::string stray = velmora::testing::jpegWithStrayBytes(jpeg);
    // An empty string would be refused as well, and the cases below would then pass without
    // testing any damage.
    ASSERT_FALSE(liar.empty() || damaged.empty() || stray.empty());

    TempDir dir;
    writeFile(dir / "clean.jpg", jpeg);
    const auto clean = loadOriented(dir / "clean.jpg");
    ASSERT_TRUE(clean);
    for (const auto& [name, bytes] : {std::pair("liar.jpg", &liar), {"damaged.jpg", &damaged}}) {
        writeFile(dir / name, *bytes);
        EXPECT_FALSE(loadOriented(dir / name)) << name;
        EXPECT_FALSE(decodeImage(bytes->data(), bytes->size())) << name;
    }
    // libjpeg warns about the stray bytes; the picture is whole.
    writeFile(dir / "stray.jpg", stray);
    // clean holds an image, so a refused file compares unequal here, as does any difference in the
    // pixels.
    EXPECT_EQ(loadOriented(dir / "stray.jpg"), clean);
    EXPECT_EQ(decodeImage(stray.data(), stray.size()), clean);
}

TEST(LoadOriented, OnlyRegularFilesAreRead) {
    // A device never ends and a FIFO without a writer never starts: both are refused unread.
    TempDir dir;
    toVips(card(20, 10), 3).pngsave((dir / "photo.png").c_str());
    // Opening a FIFO for reading normally blocks until a writer appears, so a loader that simply
    // opened it would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder.png");
    // A link is judged by its target: this one leads to a device and is refused, while link.png
    // leads to a regular file and is read.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
    std::filesystem::create_symlink(dir / "photo.png", dir / "link.png");
    for (const std::filesystem::path& file : {std::filesystem::path("/dev/zero"), dir / "fifo.png",
                                              dir / "folder.png", dir / "zero.png"})
        EXPECT_FALSE(loadOriented(file)) << file;
    const auto linked = loadOriented(dir / "link.png");  // a link to a file is read
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->width, 20);
}

// libvips lets load options follow a file name in square brackets. Here the brackets belong to the
// name itself, and the full width of 20 shows that nothing was shrunk.
TEST(LoadOriented, FileNamesAreNeverParsedForOptions) {
    TempDir dir;
    toVips(card(20, 10), 3).pngsave((dir / "plain.png").c_str());
    std::filesystem::copy_file(dir / "plain.png", dir / "photo[shrink=2].png");
    const auto img = loadOriented(dir / "photo[shrink=2].png");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 20);
}

TEST(FlattenOnWhite, TransparentBecomesWhiteAndOpaqueStaysTheSame) {
    const Image src = card(10, 4, true);
    const auto flat = flattenOnWhite(src);
    ASSERT_TRUE(flat);
    EXPECT_FALSE(flat->hasAlpha);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) {
            const std::uint8_t* p = flat->row(y) + x * 4;
            const std::uint8_t* s = src.row(y) + x * 4;
            // At a width of 10, columns 0 to 4 are transparent and must turn white whatever colour
            // lies beneath; columns 5 to 9 keep their source colour.
            for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c], x < 5 ? 255 : s[c]);
            EXPECT_EQ(p[3], 255);
        }
    Image half(1, 1, true);
    // Alpha 128 mixes as (c * 128 + 255 * 127) / 255: 0 gives 127, 100 gives 177.2 and so 177, and
    // 255 stays 255.
    half.pixels = {0, 100, 255, 128};
    EXPECT_EQ(flattenOnWhite(half)->pixels, (std::vector<std::uint8_t>{127, 177, 255, 255}));
}

TEST(WriteImage, WritesEachFormatAndReplacesExistingFiles) {
    TempDir dir;
    const Image src = card(32, 24);
    for (OutputFormat f : allOutputFormats) {
        const auto file = dir / ("out." + rawValue(f).toLower().toStdString());
        writeFile(file, "old contents");
        ASSERT_TRUE(writeImage(src, file, f)) << file;
        const auto back = loadOriented(file);
        ASSERT_TRUE(back) << file;
        EXPECT_EQ(back->width, 32);
        // Only PNG is compared byte for byte, as JPEG and HEIC are normally lossy; for those the
        // check is that the file loads at the right width.
        if (f == OutputFormat::png) {
            EXPECT_EQ(back->pixels, src.pixels);
        }
    }
    VImage jpeg = VImage::new_from_file((dir / "out.jpeg").c_str());
    // vips finds the loader from the file's contents, so this shows that real HEIF data was
    // written and not just a file with that extension.
    EXPECT_EQ(vips_foreign_find_load((dir / "out.heic").c_str()),
              std::string("VipsForeignLoadHeifFile"));
    EXPECT_EQ(jpeg.bands(), 3);
    EXPECT_FALSE(writeImage(src, dir / "no-such-folder" / "out.png", OutputFormat::png));
    // One file for each format: a temporary file left by a successful or failed write would raise
    // the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
              3);  // no leftovers
}

// The longer side becomes the requested length and the other follows in proportion, both enlarging
// and reducing: 100 x 300 fitted to 48 has a scale of 0.16, hence 16 x 48.
TEST(Lanczos, SizesFollowTheLongerSide) {
    EXPECT_EQ(lanczosFit(card(72, 36), 144)->width, 144);
    EXPECT_EQ(lanczosFit(card(72, 36), 144)->height, 72);
    const auto tall = lanczosFit(card(100, 300), 48);
    EXPECT_EQ(tall->width, 16);
    EXPECT_EQ(tall->height, 48);
    EXPECT_EQ(lanczosScale(card(7, 5), 4.0).width, 28);
    EXPECT_FALSE(lanczosFit(Image(), 144));
}

// Filter weights that did not add up to exactly one after rounding would shift a flat colour by a
// level. The scales cover enlarging, mild reduction and a reduction to a pixel or two.
TEST(Lanczos, ConstantImagesStayExactlyConstant) {
    for (double scale : {4.0, 0.3, 1.7, 0.05}) {
        Image flat(37, 23);
        for (std::size_t i = 0; i < flat.pixels.size(); ++i)
            flat.pixels[i] = i % 4 == 3 ? 255 : 201;
        const Image out = lanczosScale(flat, scale);
        for (std::size_t i = 0; i < out.pixels.size(); ++i)
            ASSERT_EQ(out.pixels[i], i % 4 == 3 ? 255 : 201) << scale << " at " << i;
    }
}

TEST(Lanczos, EnlargingKeepsTheSamplesOfARamp) {
    // A linear ramp enlarged 4x stays a ramp away from the edges, within rounding.
    Image ramp(16, 1);
    for (int x = 0; x < 16; ++x) ramp.row(0)[x * 4] = std::uint8_t(x * 16);
    const Image out = lanczosScale(ramp, 4.0);
    for (int x = 16; x < 48; ++x) {
        // Pixel centres sit at half positions, so result pixel x lies at (x + 0.5) / 4 - 0.5 in
        // the source, where each step adds 16. For x = 16 that is 3.625, or a level of 58.
        const double expected = ((x + 0.5) / 4 - 0.5) * 16;
        EXPECT_NEAR(out.row(0)[x * 4], expected, 1.0) << x;
    }
}

TEST(Lanczos, AVeryLargeImageFitsToTheSameSizeThroughBlockAverages) {
    // Over 32 megapixels, a long reduction first averages whole blocks: the size is the one the
    // filter alone gives, and a smooth image comes out within a level of it.
    Image large(8000, 4100);
    for (int y = 0; y < large.height; ++y)
        for (int x = 0; x < large.width; ++x) {
            std::uint8_t* p = large.row(y) + 4 * x;
            p[0] = std::uint8_t(x * 255 / 7999);
            p[1] = std::uint8_t(y * 255 / 4099);
            p[2] = std::uint8_t((x + y) * 255 / 12098);
        }
    const auto fitted = lanczosFit(large, 144);
    ASSERT_TRUE(fitted);
    // The reference calls the filter at the scale that the fit implies, 144 / 8000 = 0.018; the
    // height is 4100 * 0.018 = 73.8, rounded to 74.
    const Image plain = lanczosScale(large, 144.0 / 8000);
    ASSERT_EQ(fitted->width, plain.width);
    ASSERT_EQ(fitted->height, plain.height);
    EXPECT_EQ(plain.height, 74);
    int worst = 0;
    for (std::size_t i = 0; i < plain.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(fitted->pixels[i]) - int(plain.pixels[i])));
    EXPECT_LE(worst, 1);
}

// The name alone decides: none of these files is created by the test.
TEST(ImageFiles, ExtensionsAreCaseInsensitive) {
    EXPECT_TRUE(isImageFile("/a/b/Photo.JPG"));
    EXPECT_TRUE(isImageFile("x.heic"));
    EXPECT_TRUE(isImageFile("x.TIFF"));
    EXPECT_FALSE(isImageFile("notes.txt"));
    EXPECT_FALSE(isImageFile("README"));
    EXPECT_FALSE(isImageFile(".png"));  // a hidden file named png, no extension
}
