/*
 * Keeps a registry of pointers to a layer's own members and walks it recursively to list, load,
 * compare, evaluate or replace what the tree holds. collect is the shared walk behind the
 * parameter methods: it yields path and address pairs, which loadWeights writes through and the
 * others read. visit and replaceBelow walk the child layers instead. Registration order decides
 * the order of results, and children are asked for afresh on each walk, so a replaced slot is seen
 * by the next one.
 */
#include "vantremo/nn/module.h"

#include <mlx/mlx.h>
#include <algorithm>
#include <sstream>
#include <unordered_set>

namespace mx = mlx::core;

namespace vantremo::nn {

std::string shapeText(const mx::Shape& shape) {
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < shape.size(); ++i) out << (i ? ", " : "") << shape[i];
    out << ']';
    return out.str();
}

// Returns an empty string when the check found nothing.
std::string WeightCheck::describe() const {
    std::ostringstream out;
    for (const auto& key : unusedKeys) out << "unused key " << key << '\n';
    for (const auto& key : unsetParameters) out << "no weight for " << key << '\n';
    for (const auto& line : shapeMismatches) out << "shape mismatch " << line << '\n';
    return out.str();
}

// An Item is one of three kinds: a parameter pointer, an optional parameter pointer, or a children
// function. The walks tell them apart by which one is set, so exactly one may be.
void Module::registerParameter(std::string key, mx::array& parameter) {
    items_.push_back(Item{std::move(key), &parameter, nullptr, {}, {}, false});
}

void Module::registerParameter(std::string key, std::optional<mx::array>& parameter) {
    items_.push_back(Item{std::move(key), nullptr, &parameter, {}, {}, false});
}

// A child held by reference is part of its parent and cannot be swapped, so its replace function
// refuses. replaceBelow then goes on into the child, whose own slots may still accept.
void Module::registerChild(std::string key, Module& child) {
    Module* pointer = &child;
    items_.push_back(Item{std::move(key), nullptr, nullptr,
                          [pointer]() { return std::vector<Module*>{pointer}; },
                          [](std::size_t, std::unique_ptr<Module>&) { return false; }, false});
}

// The prefix is empty or ends in a dot. Key "blocks" with index 3 gives the path "blocks.3", and
// that child is collected with the prefix "blocks.3.".
void Module::collect(const std::string& prefix,
                     std::vector<std::pair<std::string, mx::array*>>& out) const {
    for (const Item& item : items_) {
        const std::string path = prefix + item.key;
        if (item.parameter) {
            out.emplace_back(path, item.parameter);
        } else if (item.optionalParameter) {
            if (item.optionalParameter->has_value())
                out.emplace_back(path, &**item.optionalParameter);
        } else {
            const auto children = item.children();
            for (std::size_t i = 0; i < children.size(); ++i) {
                // An absent child is skipped but still uses up its index, so later siblings keep
                // their paths.
                if (!children[i]) continue;
                const std::string childPath = item.indexed ? path + "." + std::to_string(i) : path;
                children[i]->collect(childPath + ".", out);
            }
        }
    }
}

std::vector<std::pair<std::string, mx::array>> Module::parameters() const {
    std::vector<std::pair<std::string, mx::array*>> found;
    collect("", found);
    std::vector<std::pair<std::string, mx::array>> out;
    out.reserve(found.size());
    // Copying an mx::array copies a handle, not the data. A later loadWeights assigns new handles
    // to the members and leaves this list as it was.
    for (auto& [path, array] : found) out.emplace_back(path, *array);
    return out;
}

std::size_t Module::parameterCount() const {
    std::vector<std::pair<std::string, mx::array*>> found;
    collect("", found);
    std::size_t total = 0;
    for (auto& entry : found) total += entry.second->size();
    return total;
}

void Module::loadWeights(const WeightMap& weights) {
    std::vector<std::pair<std::string, mx::array*>> found;
    collect("", found);
    // The loop runs over parameters, so a "bias" key for a layer built without bias is ignored;
    // checkWeights reports it as unused.
    for (auto& [path, array] : found)
        if (const auto it = weights.find(path); it != weights.end()) *array = it->second;
}

// Compares against the shapes the layers have now, so it is meant to run before loadWeights:
// loading adopts the shape in the map, and a mismatch would no longer show.
WeightCheck Module::checkWeights(const WeightMap& weights) const {
    std::vector<std::pair<std::string, mx::array*>> found;
    collect("", found);
    WeightCheck check;
    std::unordered_set<std::string> known;
    for (auto& [path, array] : found) {
        known.insert(path);
        const auto it = weights.find(path);
        if (it == weights.end()) {
            check.unsetParameters.push_back(path);
        } else if (it->second.shape() != array->shape()) {
            check.shapeMismatches.push_back(path + ": file " + shapeText(it->second.shape()) +
                                            ", layer " + shapeText(array->shape()));
        }
    }
    for (const auto& entry : weights)
        if (!known.count(entry.first)) check.unusedKeys.push_back(entry.first);
    // The map has no defined iteration order; sorting makes the report repeatable. The other two
    // lists already follow declaration order.
    std::sort(check.unusedKeys.begin(), check.unusedKeys.end());
    return check;
}

void Module::evalParameters() {
    std::vector<std::pair<std::string, mx::array*>> found;
    collect("", found);
    std::vector<mx::array> arrays;
    arrays.reserve(found.size());
    // The copies share their state with the members, so evaluating them also evaluates the layers'
    // own arrays, in a single mx::eval call.
    for (auto& entry : found) arrays.push_back(*entry.second);
    mx::eval(arrays);
}

void Module::visit(const std::function<void(const std::string&, Module&)>& visitor) {
    std::function<void(const std::string&, Module&)> walk = [&](const std::string& path,
                                                                Module& layer) {
        // The visitor runs before the layer's children are fetched, so changes it makes to that
        // layer's child slots are followed. The fetched list holds raw pointers: a visitor must
        // not destroy siblings that are still to be visited.
        visitor(path, layer);
        for (const Item& item : layer.items_) {
            if (!item.children) continue;
            const auto children = item.children();
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (!children[i]) continue;
                const std::string base = path.empty() ? item.key : path + "." + item.key;
                walk(item.indexed ? base + "." + std::to_string(i) : base, *children[i]);
            }
        }
    };
    walk("", *this);
}

int Module::replaceLayers(const LayerMaker& make) {
    return replaceBelow("", make);
}

// Offers each present child to make, parents before their descendants, and descends where no
// replacement took place. The layer that replaceLayers is called on is itself never offered.
int Module::replaceBelow(const std::string& prefix, const LayerMaker& make) {
    int replaced = 0;
    for (Item& item : items_) {
        if (!item.children) continue;
        const auto children = item.children();
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (!children[i]) continue;
            const std::string base = prefix + item.key;
            const std::string path = item.indexed ? base + "." + std::to_string(i) : base;
            if (auto replacement = make(path, *children[i])) {
                if (item.replace(i, replacement)) {
                    ++replaced;
                    // The old child has been destroyed by now and children[i] dangles, so the
                    // recursion below must be skipped. It also means that the new layer's children
                    // are not offered to make.
                    continue;
                }
            }
            // Reached when make returned null or the slot refused the type. In the second case the
            // slot is untouched, because replaceSlot releases the replacement only after its cast
            // succeeds.
            replaced += children[i]->replaceBelow(path + ".", make);
        }
    }
    return replaced;
}

}  // namespace vantremo::nn
