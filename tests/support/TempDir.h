// A temporary folder for one test, removed with everything in it afterwards,
// and a scoped environment variable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fb::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(std::string_view relative) const;

    // Creates the folder (with parents) and returns its path.
    std::string mkdir(std::string_view relative) const;
    // Writes `bytes` to the file and returns its path.
    std::string write(std::string_view relative, std::string_view bytes) const;

  private:
    std::string path_;
};

std::string readFile(const std::string& path);
bool exists(const std::string& path);
long long fileSize(const std::string& path);

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace fb::test
