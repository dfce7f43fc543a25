#include "Agent/App/TLImageResources.h"

#include <algorithm>

namespace TLImageResources {

// The build's table (resources/Images), sorted by name.
extern const Image kTable[];
extern const size_t kTableCount;

const std::vector<Image>& all() {
    static const std::vector<Image> s_images = [] {
        std::vector<Image> images(kTable, kTable + kTableCount);
        std::sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.name < b.name; });
        return images;
    }();
    return s_images;
}

Image find(std::string_view name) {
    const std::vector<Image>& images = all();
    auto at = std::lower_bound(images.begin(), images.end(), name,
                               [](const Image& image, std::string_view key) { return image.name < key; });
    if (at != images.end() && at->name == name)
        return *at;
    return Image{};
}

}  // namespace TLImageResources
