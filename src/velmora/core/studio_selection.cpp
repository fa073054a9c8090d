// Loading the selected photo's images and histogram, and the film strip's thumbnails: read off
// the main thread, applied on it.
#include "velmora/core/studio.h"

namespace velmora {

bool Studio::hasSelectedResult() const {
    const Photo* photo = selectedPhoto();
    if (!photo) return false;
    if (selectionLoading()) return photo->enhanced.has_value();
    return enhanced_ || (resultTooLarge_ && photo->enhanced);
}

// Reads the photo's images (off the main thread). The images the request holds are handed out
// again for files that are unchanged, and with them their histogram and halved copies.
Studio::LoadedImages Studio::readSelection(const SelectionRequest& request) {
    const LoadedImages& shown = request.shown;
    const Photo& photo = request.photo;
    LoadedImages images;
    PhotoFile original = readPhotoFile(photo.original);
    images.original = std::move(original.image);
    images.originalOutOfMemory = original.outOfMemory;
    if (photo.enhanced) {
        PhotoFile enhanced = readPhotoFile(*photo.enhanced);
        images.enhanced = std::move(enhanced.image);
        images.enhancedOutOfMemory = enhanced.outOfMemory;
    }
    const bool kept = images.original == shown.original && images.enhanced == shown.enhanced;
    if (kept && shown.histogram) {
        images.histogram = shown.histogram;
    } else if (const ImageRef& source = images.enhanced ? images.enhanced : images.original) {
        images.histogram = levelHistogram(*source, histogramBins);
    }
    images.originalLevels = imageLevels(images.original);
    images.enhancedLevels = imageLevels(images.enhanced);
    return images;
}

Studio::LoadedImages Studio::shownImages() const {
    LoadedImages shown;
    shown.original = original_;
    shown.enhanced = enhanced_;
    shown.histogram = histogram_;
    shown.originalLevels = originalLevels_;
    shown.enhancedLevels = enhancedLevels_;
    return shown;
}

void Studio::loadSelection() {
    startSelectionLoad(nullptr);
}

void Studio::startSelectionLoad(ImageRef importedOriginal) {
    const std::uint64_t ticket = nextSelectionTicket();
    const Photo* photo = selectedPhoto();
    if (!photo) {
        showLoaded(ticket, {});
        return;
    }
    SelectionRequest request;
    request.photo = *photo;
    if (loadedID_ == photo->id) request.shown = shownImages();
    request.importedOriginal = std::move(importedOriginal);
    work_->run(Lane::selection, [this, ticket, newest = newestSelection_,
                                 request = std::move(request)](const FileWork::Emit& deliver) {
        if (*newest != ticket) return;  // a newer selection came before this one began
        LoadedImages images;
        try {
            images = readSelection(request);
        } catch (const std::bad_alloc&) {
            // Nothing of it fits: the selection shows nothing, with its notice.
            images = {};
            images.originalOutOfMemory = true;
        }
        deliver([this, ticket, images = std::move(images)]() mutable {
            showLoaded(ticket, std::move(images));
        });
    });
}

void Studio::showLoaded(std::uint64_t ticket, LoadedImages images) {
    if (ticket != *newestSelection_) return;  // a newer load replaces this one
    // The images shown until now are let go elsewhere once the views have let go of them.
    auto previous = std::make_shared<LoadedImages>(shownImages());
    const bool changed = loadedID_ != selectedID_;
    loadedID_ = selectedID_;
    resultTooLarge_ = images.enhancedOutOfMemory;
    setOriginal(images.original);
    setEnhanced(images.enhanced);
    setHistogram(std::move(images.histogram));
    originalLevels_ = std::move(images.originalLevels);
    enhancedLevels_ = std::move(images.enhancedLevels);
    if (changed) emit loadedIDChanged();
    releaseInBackground(std::move(previous));
    if (images.enhancedOutOfMemory)
        showToast(QStringLiteral("Not enough memory to show the 4\u00D7 result"));
    else if (images.originalOutOfMemory)
        showToast(QStringLiteral("Not enough memory to show this photo"));
}

void Studio::makeThumbnail(const Photo& photo) {
    const std::uint64_t ticket = ++nextThumbnailTicket_;
    thumbnailTickets_[photo.id] = ticket;
    work_->run(Lane::thumbnails, [this, ticket, id = photo.id,
                                  file = photo.enhanced ? *photo.enhanced : photo.original](
                                     const FileWork::Emit& deliver) {
        Thumbnail thumbnail = thumbnailOfFile(file);
        deliver([this, ticket, id, thumbnail = std::move(thumbnail)] {
            const auto it = thumbnailTickets_.find(id);
            if (it == thumbnailTickets_.end() || it->second != ticket) return;  // made since
            if (findPhoto(id))
                placeThumbnail(id, thumbnail);
            else
                thumbnailTickets_.erase(it);
        });
    });
}

void Studio::placeThumbnail(const QUuid& id, const Thumbnail& thumbnail) {
    thumbnailTickets_.erase(id);     // one still being made for the photo is dropped when it comes
    if (!thumbnail.decoded) return;  // an existing thumbnail stays
    if (thumbnail.image)
        setThumbnail(id, thumbnail.image);
    else
        removeThumbnail(id);
}

}  // namespace velmora
