#pragma once

#include <filesystem>
#include <string>

#include "testing/test_support.hpp"

namespace orvix::testing {

// A fresh home folder for one test whose user-dirs.dirs names
// "$HOME/Descargas" as the Downloads folder; the variables come back after.
class ScopedUserHome {
public:
    ScopedUserHome();
    ~ScopedUserHome();
    const std::filesystem::path& home() const { return folder_.path(); }
    std::filesystem::path downloads() const { return folder_.path() / "Descargas"; }

private:
    TempFolder folder_;
    std::string previous_home_;
    std::string previous_config_;
    bool had_home_ = false;
    bool had_config_ = false;
};

}  // namespace orvix::testing
