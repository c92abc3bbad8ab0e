/*
 * Redirects HOME to a temporary folder holding a small user-dirs.dirs, and puts HOME and
 * XDG_CONFIG_HOME back, set or unset, when the object ends.
 */
#include "testing/user_home.hpp"

#include <cstdlib>
#include <fstream>

namespace orvix::testing {

ScopedUserHome::ScopedUserHome() {
    if (const char* home = std::getenv("HOME")) previous_home_ = home, had_home_ = true;
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) previous_config_ = config, had_config_ = true;
    setenv("HOME", folder_.path().c_str(), 1);
    // With this unset, the configuration folder falls back to $HOME/.config, where the file below
    // is written.
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(folder_.path() / ".config");
    std::ofstream(folder_.path() / ".config" / "user-dirs.dirs")
        << "# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
}

ScopedUserHome::~ScopedUserHome() {
    had_home_ ? setenv("HOME", previous_home_.c_str(), 1) : unsetenv("HOME");
    had_config_ ? setenv("XDG_CONFIG_HOME", previous_config_.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

}  // namespace orvix::testing
