/*
 * Holds the program's version text, which main gives to QApplication.
 */
#pragma once

namespace mirelund {
inline constexpr const char* APP_VERSION = "0.27.1";
}
