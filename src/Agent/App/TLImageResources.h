// TLImageResources: the agent's images, compiled into the program as PNG
// data under upper-case names; each has an "HDPI_" twin at twice the size.
//
// Read-only data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace TLImageResources {

struct Image {
    std::string_view name;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The image of that name (case-sensitive); null data when there is none.
Image find(std::string_view name);
// Every image, in name order.
const std::vector<Image>& all();

}  // namespace TLImageResources
