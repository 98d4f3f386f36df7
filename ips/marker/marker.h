#pragma once

// How Ips begins the lines it writes, and the mark of a warning: Ips writes them, and the
// window picks its warnings out of Ips's standard error by the same mark.
#define IPS_LINE_PREFIX "Ips: "
#define IPS_WARNING_MARKER IPS_LINE_PREFIX "warning: "

namespace ips_marker {

inline constexpr char kLinePrefix[] = IPS_LINE_PREFIX;
inline constexpr char kWarning[] = IPS_WARNING_MARKER;
// The same mark as the window holds text: UTF-16.
inline constexpr char16_t kWarningUtf16[] = u"" IPS_WARNING_MARKER;

}  // namespace ips_marker
