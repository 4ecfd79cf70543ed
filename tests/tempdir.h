// A scratch folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace tornivel::test
{

struct TempDir {
    std::string path;
    TempDir()
    {
        std::random_device rd;
        for (;;) {
            const auto p = std::filesystem::temp_directory_path() / ("tornivel-" + std::to_string(rd()));
            if (std::filesystem::create_directory(p)) {
                path = p.generic_string();
                return;
            }
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

} // namespace tornivel::test
