#pragma once

// What Ips says about how it is used: the one-line usage that ends a usage error, and the
// help that --help shows, for applying a patch, making one (--create) and describing one
// (--info). Their options and exit statuses come from reference.h; the rest is in the manual.
#include <string>

namespace patcher {

const std::string& ApplyUsage();
const std::string& CreateUsage();
const std::string& InfoUsage();
std::string ApplyHelp();
std::string CreateHelp();
std::string InfoHelp();

}  // namespace patcher
