#pragma once

// What Ips says about how it is used: the one-line usage that ends a usage error, and the
// help that --help shows, for applying a patch and for making one (--create).

namespace patcher {

extern const char kApplyUsage[];
extern const char kApplyHelp[];
extern const char kCreateUsage[];
extern const char kCreateHelp[];

}  // namespace patcher
