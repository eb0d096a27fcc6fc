// The four board models the scanner drives. Only the resources the scanner uses need to be
// right; the rest lets tests name what a model lacks.

#include <string_view>

#include "sim/nicaiu/NicaiuControl.h"

namespace zolvo::sim::nicaiu {

std::optional<BoardResources> ModelResources(const std::string& product) {
    std::string_view model = product;
    constexpr std::string_view kOem = " (OEM)";
    if (model.ends_with(kOem)) model.remove_suffix(kOem.size());
    if (model == "USB-6211") return BoardResources{2, -10.0, 10.0, 2, 4, 8, {4, 5}};
    if (model == "USB-6343") return BoardResources{4, -10.0, 10.0, 4, 8, 16, {12, 13, 14, 15}};
    if (model == "USB-6001") return BoardResources{2, -10.0, 10.0, 0, 4, 2, {}};
    if (model == "USB-6008") return BoardResources{2, 0.0, 5.0, 0, 4, 1, {}};
    return std::nullopt;
}

}  // namespace zolvo::sim::nicaiu
