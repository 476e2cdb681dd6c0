// Product detection (method 0) and the product methods, {"method": id, "signature": sig}.
//
// Detection reads the catalog and answers {"detected_products": [{"signature",
// "sig_name", "methods": {"manageability": [...], "3rdparty": [...], "local": [...]},
// "detected_by": {"packages": [...], "executables": [...]}}, ...]} for every catalog
// product of which a package is installed or an executable is present. The request's
// "category" selects the products of one catalog category (0: all).
//
// Product methods: the always-run methods (100, 101, 104, 105, 108) answer for every
// product; any other method answers only for a product whose catalog method lists name
// it, from the catalog's facts or the product's own reader (products/product_readers.h). A
// method with no answer for the product, or a signature the catalog lacks, gets a
// negative code and an error document.
//
// Any thread may call these functions.
#pragma once

#include <cstdint>

#include "zu/zu_json.h"
#include "zu_live_root.h"

namespace zu_live {

bool isProductMethod(std::int32_t method);

std::int32_t answerDetection(const SystemRoot& root, const ZuJson& input, ZuJson& response);
std::int32_t answerProductMethod(const SystemRoot& root, std::int32_t method, const ZuJson& input,
                                 ZuJson& response);

}  // namespace zu_live
