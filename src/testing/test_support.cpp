/*
 * Gives tests their surroundings: temporary folders, a redirected XDG_DATA_HOME, recorded replies,
 * ready-made configurations and calls, and child processes. The scoped types undo in the
 * destructor what the constructor did, so an object must live as long as its path or variable is
 * in use. Since the environment belongs to the whole process, overlapping ScopedDataHome objects
 * must end in reverse order. run_host passes its data through files in a TempFolder and a shell,
 * while in_small_file_system forks directly and reports through the exit status.
 */
#include "testing/test_support.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/app_config.hpp"

namespace orvix::testing {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvix-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own mutable buffer,
    // and path_ is taken only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the program.
    std::filesystem::remove_all(path_, ignored);
}

ScopedDataHome::ScopedDataHome() {
    // A variable set to an empty text is not the same as an unset one, hence the flag beside the
    // value.
    if (const char* value = std::getenv("XDG_DATA_HOME")) {
        previous_ = value;
        had_previous_ = true;
    }
    setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
}

ScopedDataHome::~ScopedDataHome() {
    if (had_previous_) {
        setenv("XDG_DATA_HOME", previous_.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

framework::Responder ReplyLog::responder(std::string command) {
    // The handler keeps a bare pointer to this log, so the log must outlive every responder made
    // here.
    return framework::Responder(std::move(command), [this](framework::Reply reply) {
        std::scoped_lock lock(mutex_);
        replies_.push_back(std::move(reply));
    });
}

std::vector<framework::Reply> ReplyLog::replies() const {
    std::scoped_lock lock(mutex_);
    return replies_;
}

framework::AppConfig test_config(std::string identifier) {
    framework::AppConfig config;
    // The prefix is read before the move below empties the identifier.
    config.product_name = identifier.starts_with("com.quolvane.zelto") ? "Quolvane Zelto" : "Quolvane Orvix";
    config.identifier = std::move(identifier);
    config.version = std::string(kAppVersion);
    return config;
}

framework::Invocation make_call(std::string command, framework::Json args, framework::Responder responder,
                                std::string label, std::shared_ptr<framework::Window> window) {
    return framework::Invocation{.command = std::move(command),
                                 .args = std::move(args),
                                 .label = std::move(label),
                                 .window = std::move(window),
                                 .responder = std::move(responder)};
}

namespace {

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // A single-quoted shell text cannot hold a quote: close, add an escaped one, reopen.
            // So it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

bool is_lower_uuid_v4(std::string_view text) {
    // The length test comes first, so positions 14 (version) and 19 (variant) exist when read.
    if (text.size() != 36 || text[14] != '4' || std::string_view("89ab").find(text[19]) == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
        if (dash ? text[i] != '-' : !hex) return false;
    }
    return true;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::filesystem::path host_program() { return QUOLVANE_HOST_PATH; }

HostRun run_host(const std::vector<std::string>& arguments, const std::string& input,
                 const std::filesystem::path& data_home) {
    TempFolder scratch;
    const auto in = scratch.path() / "in", out = scratch.path() / "out", err = scratch.path() / "err";
    std::ofstream(in) << input;
    std::string command = "XDG_DATA_HOME=" + quote(data_home.string()) + " " + quote(QUOLVANE_HOST_PATH);
    for (const auto& argument : arguments) command += " " + quote(argument);
    command += " < " + quote(in.string()) + " > " + quote(out.string()) + " 2> " + quote(err.string());
    const int status = std::system(command.c_str());
    // An end other than a normal exit gives -1. Both output files are read before scratch removes
    // them on return.
    HostRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, read_file(err)};
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) run.lines.push_back(framework::Json::parse(line));
    return run;
}

std::optional<int> in_small_file_system(const std::filesystem::path& folder, const char* size,
                                        const std::function<int()>& body) {
    constexpr int kNoMountNamespace = 77;
    const std::string options = "size=" + std::string(size);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Mounts must turn private before the tmpfs is added, or it could spread to the parent's
        // namespace. It vanishes with the child.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            _exit(kNoMountNamespace);
        }
        // _exit skips the exit handlers and buffer flushing the child inherited from the test
        // process.
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) throw std::runtime_error("the child did not end");
    // 77 is reserved: a body answering it would read as no namespace. Only the low 8 bits arrive,
    // so 256 comes back as 0.
    if (WEXITSTATUS(status) == kNoMountNamespace) return std::nullopt;
    return WEXITSTATUS(status);
}

void fill_file_system(const std::filesystem::path& file) {
    std::ofstream fill(file, std::ios::binary);
    const std::string chunk(4096, 'x');
    while (fill.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
}

}  // namespace orvix::testing
