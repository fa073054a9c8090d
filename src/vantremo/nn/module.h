// The layer toolkit's base: a layer owns a tree of keyed items (parameters, child layers,
// optional children, arrays of children) in declaration order, addressed by dot-separated paths.
#pragma once

#include <mlx/array.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantremo::nn {

using WeightMap = std::unordered_map<std::string, mlx::core::array>;

// What a strict comparison of a weight map against a layer tree found.
struct WeightCheck {
    std::vector<std::string> unusedKeys;       // keys of the map that name no parameter
    std::vector<std::string> unsetParameters;  // parameters that no key of the map sets
    std::vector<std::string> shapeMismatches;  // "key: file [a, b], layer [c, d]"
    bool ok() const {
        return unusedKeys.empty() && unsetParameters.empty() && shapeMismatches.empty();
    }
    std::string describe() const;  // one line per finding, for errors and diagnostics
};

std::string shapeText(const mlx::core::Shape& shape);  // "[96, 64]"

class Module {
public:
    Module() = default;
    virtual ~Module() = default;
    // Items are registered by address: a layer never moves once built.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Every parameter as (key path, array), in declaration order.
    std::vector<std::pair<std::string, mlx::core::array>> parameters() const;
    std::size_t parameterCount() const;  // sum of element counts, without evaluating anything

    // Lax loading: each parameter whose key path is in the map takes that array; keys that name
    // nothing are ignored, parameters without a key keep their value, shapes are not compared.
    void loadWeights(const WeightMap& weights);
    // The strict comparison used by tests and diagnostics.
    WeightCheck checkWeights(const WeightMap& weights) const;

    void evalParameters();

    // Visits every layer of the tree (this one first) with its key path ("" for the root).
    void visit(const std::function<void(const std::string& path, Module& layer)>& visitor);

    // Walks the tree below this layer; wherever make returns a layer for a child, it takes the
    // child's place if the slot can hold its type. Returns the number of layers replaced.
    using LayerMaker =
        std::function<std::unique_ptr<Module>(const std::string& path, Module& child)>;
    int replaceLayers(const LayerMaker& make);

protected:
    void registerParameter(std::string key, mlx::core::array& parameter);
    void registerParameter(std::string key,
                           std::optional<mlx::core::array>& parameter);  // absent: skipped
    void registerChild(std::string key, Module& child);

    // A child held by pointer; null means absent. The slot may be replaced later (quantisation)
    // by a layer of another type as long as it converts to T.
    template <class T>
    void registerChild(std::string key, std::unique_ptr<T>& slot) {
        items_.push_back(Item{std::move(key),
                              nullptr,
                              nullptr,
                              {[&slot]() -> std::vector<Module*> { return {slot.get()}; }},
                              {[&slot](std::size_t, std::unique_ptr<Module>& replacement) {
                                  return replaceSlot(slot, replacement);
                              }},
                              false});
    }

    // An array of children; their key paths take decimal positions ("blocks.3.attn").
    template <class T>
    void registerChildren(std::string key, std::vector<std::unique_ptr<T>>& list) {
        items_.push_back(Item{std::move(key),
                              nullptr,
                              nullptr,
                              {[&list]() {
                                  std::vector<Module*> out;
                                  for (auto& p : list) out.push_back(p.get());
                                  return out;
                              }},
                              {[&list](std::size_t i, std::unique_ptr<Module>& replacement) {
                                  return replaceSlot(list[i], replacement);
                              }},
                              true});
    }

private:
    template <class T>
    static bool replaceSlot(std::unique_ptr<T>& slot, std::unique_ptr<Module>& replacement) {
        auto* typed = dynamic_cast<T*>(replacement.get());
        if (!typed) return false;
        replacement.release();
        slot.reset(typed);
        return true;
    }

    struct Item {
        std::string key;
        mlx::core::array* parameter;
        std::optional<mlx::core::array>* optionalParameter;
        std::function<std::vector<Module*>()> children;  // empty for parameters
        std::function<bool(std::size_t, std::unique_ptr<Module>&)> replace;
        bool indexed;  // an array of children
    };

    void collect(const std::string& prefix,
                 std::vector<std::pair<std::string, mlx::core::array*>>& out) const;
    int replaceBelow(const std::string& prefix, const LayerMaker& make);

    std::vector<Item> items_;
};

// A layer called with one array.
class UnaryLayer : public Module {
public:
    virtual mlx::core::array operator()(const mlx::core::array& x) const = 0;
};

}  // namespace vantremo::nn
