// Request -> reply round trips over pipes, one request in flight at a time:
// through the headless host and through the bare JSON echo, which shares the
// host's line protocol and JSON library but has nothing behind it.
//
// Usage: host_round_trip --host PROGRAM --echo PROGRAM [benchmark flags]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// Times JSON-line requests to two child processes, the host and the echo, with the same four
// benchmarks for each. main starts by preparing a temporary folder and an environment pointing
// into it, then registers the benchmarks with pointers to two Target objects. A Target starts its
// LineProcess on first use and carries the stored document's revision from one benchmark to the
// next. Each request goes out through round_trip, and success_value checks the reply before it
// counts. The children are ended before the folder is removed.
extern char** environ;

namespace {

using Json = nlohmann::ordered_json;

// The limit applies to each wait for more bytes, not to the whole reply, so a long reply that
// keeps arriving is not cut off.
constexpr int kReplyTimeoutMs = 60'000;
constexpr auto kExitWait = std::chrono::seconds(10);
// 65,536 bytes, so a reply of 1 MB takes at least 16 reads.
constexpr std::size_t kReadChunkBytes = 1 << 16;
// Size of the envelope text itself. On the wire it is a JSON string inside the request, so its
// quotes are escaped and the line is longer.
constexpr std::size_t kDocumentBytes = 1'000'000;
constexpr std::string_view kDocumentKey = "bench-1mb";
// Never saved, so the load answers null: the cost is the trip, not the data.
constexpr std::string_view kSmallKey = "bench-small";
// One request is in flight at a time, so every request can carry the same id.
constexpr std::string_view kReplyPrefix = R"({"id":1,"ok":true,"value":)";
constexpr std::size_t kShownReplyChars = 300;

// dump without an indent gives a single line and escapes newlines inside strings, which the line
// protocol depends on.
std::string request_line(std::string_view command, const Json& args) {
    Json request = Json::object();
    request["id"] = 1;
    request["cmd"] = command;
    request["args"] = args;
    return request.dump();
}

// A child process spoken to in JSON lines on its standard input and output.
class LineProcess {
public:
    // The program is started by its path, without a search through PATH, and gets no arguments.
    LineProcess(const std::string& program, const std::vector<std::string>& environment) {
        int to_child[2];
        int from_child[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. If the child held the write
        // end of its own input, closing input_ would never show it an end of file. The copies made
        // on descriptors 0 and 1 do not carry the flag.
        if (pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        if (pipe2(from_child, O_CLOEXEC) != 0) {
            close(to_child[0]);
            close(to_child[1]);
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        std::vector<char*> envp;
        // These pointers lead into the caller's strings, which need to live only until posix_spawn
        // returns.
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends. With from_child[1] still open here, receive would see
        // no end of file when the child exits.
        close(to_child[0]);
        close(from_child[1]);
        input_ = to_child[1];
        output_ = from_child[0];
        if (spawned != 0) {
            // posix_spawn returns its error number instead of setting errno, and leaves the pid
            // unspecified on failure.
            pid_ = -1;
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
        }
    }

    // A copy would close the same descriptors and wait for the same child a second time.
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    // Closing its input ends the process; one that lingers is killed.
    ~LineProcess() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0) {
            const auto deadline = std::chrono::steady_clock::now() + kExitWait;
            // waitpid answers 0 while the child still runs; its pid or an error ends the loop.
            while (waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Closed only after the child has ended, so a last reply does not meet a closed pipe.
        if (output_ >= 0) close(output_);
    }

    // Sends one request line and answers the next reply line.
    std::expected<std::string, std::string> round_trip(std::string_view request) {
        if (auto sent = send(request); !sent) return std::unexpected(sent.error());
        return receive();
    }

private:
    // Writes the request and its newline without first joining them into one string. The request
    // must hold no raw newline, or the child would read it as two lines.
    std::expected<void, std::string> send(std::string_view request) {
        char newline = '\n';
        iovec parts[2] = {{const_cast<char*>(request.data()), request.size()}, {&newline, 1}};
        iovec* next = parts;
        int count = 2;
        while (count > 0) {
            const ssize_t written = writev(input_, next, count);
            if (written < 0) {
                if (errno == EINTR) continue;
                return std::unexpected("write: " + std::string(std::strerror(errno)));
            }
            auto left = static_cast<std::size_t>(written);
            // A write may stop anywhere. If 4 of 10 request bytes go out, nothing is dropped and
            // the first part moves on by 4 with 6 left. If exactly 10 go out, the request is
            // dropped and only the newline remains.
            while (count > 0 && left >= next->iov_len) {
                left -= next->iov_len;
                ++next;
                --count;
            }
            if (count > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + left;
                next->iov_len -= left;
            }
        }
        return {};
    }

    // Returns one line without its newline; bytes read past it stay in pending_ for the next call.
    std::expected<std::string, std::string> receive() {
        std::size_t searched = 0;
        for (;;) {
            if (const auto end = pending_.find('\n', searched); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            // The bytes so far hold no newline, so the next search starts at the new ones and a
            // large reply is not scanned again for each chunk.
            searched = pending_.size();
            pollfd ready{output_, POLLIN, 0};
            const int polled = poll(&ready, 1, kReplyTimeoutMs);
            if (polled == 0) return std::unexpected(std::string("no reply in time"));
            if (polled < 0) {
                if (errno == EINTR) continue;
                return std::unexpected("poll: " + std::string(std::strerror(errno)));
            }
            const std::size_t old_size = pending_.size();
            pending_.resize(old_size + kReadChunkBytes);
            const ssize_t got = read(output_, pending_.data() + old_size, kReadChunkBytes);
            // Shrinks the buffer back to what was really read. After an interrupted read that is
            // the old size, and the loop tries again.
            pending_.resize(old_size + (got > 0 ? static_cast<std::size_t>(got) : 0));
            if (got == 0) return std::unexpected(std::string("the process closed its output"));
            if (got < 0 && errno != EINTR) return std::unexpected("read: " + std::string(std::strerror(errno)));
        }
    }

    // The value -1 marks a process or descriptor that is not there; the destructor skips those.
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// One process under test, started at its first benchmark and kept for the
// rest, with the revision of its stored document.
struct Target {
    std::string name;
    std::string program;
    std::vector<std::string> environment;
    std::unique_ptr<LineProcess> process;
    // Must match what the process has stored, since each save names it as the revision it
    // replaces. It goes up only after a confirmed save.
    std::uint64_t revision = 0;
    bool document_stored = false;

    // The first reply also waits for the process's start-up, so it is
    // taken before any timing.
    LineProcess& started() {
        if (!process) {
            process = std::make_unique<LineProcess>(program, environment);
            // The answer's content is not looked at: any reply line shows that the process is up.
            const auto first = process->round_trip(request_line("get_zelto_update_status", Json::object()));
            if (!first) throw std::runtime_error(name + " did not answer: " + first.error());
        }
        return *process;
    }
};

std::string shown(const std::string& reply) { return reply.substr(0, kShownReplyChars); }

// Google Benchmark may keep the text's pointer until it reports, so the
// text outlives the benchmark run.
void fail(benchmark::State& state, std::string text) {
    // The vector may move its elements as it grows, but each string stays at its own heap address,
    // so pointers handed out earlier remain good.
    static std::vector<std::unique_ptr<std::string>> kept;
    kept.push_back(std::make_unique<std::string>(std::move(text)));
    state.SkipWithError(kept.back()->c_str());
}

// The reply's value text when it is a success, else the failure to report.
// The text is a view into `reply`, which the caller keeps while it reads it.
std::expected<std::string_view, std::string> success_value(const std::expected<std::string, std::string>& reply) {
    if (!reply) return std::unexpected(reply.error());
    if (!reply->starts_with(kReplyPrefix) || !reply->ends_with('}')) {
        return std::unexpected("unexpected reply: " + shown(*reply));
    }
    // Cuts off the 26-character prefix and the closing brace. For {"id":1,"ok":true,"value":null},
    // 31 characters, that leaves 31 - 26 - 1 = 4: null. This relies on the reply having its fields
    // in this order and no spaces.
    return std::string_view(*reply).substr(kReplyPrefix.size(), reply->size() - kReplyPrefix.size() - 1);
}

// A save's answer: null, from the host as from the echo.
bool is_saved(std::string_view value) { return Json::parse(value, nullptr, false).is_null(); }

// An envelope of about kDocumentBytes at `revision`, as the page stores it.
std::string document(std::uint64_t revision) {
    const std::string head = R"({"revision":)" + std::to_string(revision) + R"(,"data":{"text":")";
    const std::string tail = "\"}}";
    constexpr std::string_view kFiller = "Quolvane Orvix 0123456789 ";
    std::string text;
    text.reserve(kDocumentBytes);
    while (head.size() + text.size() + tail.size() < kDocumentBytes) text += kFiller;
    // Cuts the last filler so the total is exact. At revision 7 the head is 30 characters and the
    // tail 3, so the text gets 999,967. A longer revision number takes its room from the filler.
    // The filler is plain ASCII, so the cut cannot split a character.
    text.resize(kDocumentBytes - head.size() - tail.size());
    return head + text + tail;
}

// The payload carries the revision after the one it replaces: with 4 expected, the envelope says
// 5.
std::string save_request(std::uint64_t expected_revision) {
    return request_line("save_scoped_state", Json{{"key", kDocumentKey},
                                                  {"payload", document(expected_revision + 1)},
                                                  {"expectedRevision", expected_revision}});
}

// Reads the stored revision once, so saves name the one they replace.
std::expected<void, std::string> learn_revision(Target& target) {
    const auto reply = target.started().round_trip(request_line("load_scoped_state", Json{{"key", kDocumentKey}}));
    const auto value = success_value(reply);
    if (!value) return std::unexpected(value.error());
    const Json stored = Json::parse(*value, nullptr, false);
    // Null means nothing is stored under the key, and the target keeps the revision it has, 0 at
    // first.
    if (stored.is_null()) return {};
    // Text that does not parse ends here too, because a discarded value is neither null nor a
    // string.
    if (!stored.is_string()) return std::unexpected("unexpected stored value: " + shown(*reply));
    // The stored value is itself JSON text inside a JSON string, hence the second parse. If it
    // holds no object, value() below throws, and the benchmark that called reports it.
    const Json envelope = Json::parse(stored.get<std::string>(), nullptr, false);
    target.revision = envelope.value("revision", std::uint64_t{0});
    target.document_stored = true;
    return {};
}

void small_round_trip(benchmark::State& state, Target* target, std::string request) {
    try {
        // Fetched before the loop, so the child's start is not in the measured time.
        auto& process = target->started();
        for (auto _ : state) {
            const auto reply = process.round_trip(request);
            const auto value = success_value(reply);
            if (!value) {
                fail(state, value.error());
                // Google Benchmark wants the loop left by hand after SkipWithError.
                break;
            }
            benchmark::DoNotOptimize(value->data());
        }
    } catch (const std::exception& error) {
        fail(state, error.what());
    }
}

void save_document(benchmark::State& state, Target* target) {
    try {
        // The library may call this function several times while it looks for an iteration count,
        // so the revision is read afresh on each call.
        if (auto learned = learn_revision(*target); !learned) {
            fail(state, learned.error());
            return;
        }
        auto& process = target->started();
        for (auto _ : state) {
            // Building the request means making and escaping 1 MB of text, which would otherwise
            // count as part of the save.
            state.PauseTiming();
            const auto request = save_request(target->revision);
            state.ResumeTiming();
            const auto reply = process.round_trip(request);
            const auto value = success_value(reply);
            if (!value || !is_saved(*value)) {
                fail(state, value ? "save answered " + shown(std::string(*value)) : value.error());
                break;
            }
            // The next request must name the revision just stored.
            ++target->revision;
            target->document_stored = true;
        }
        // Counts the envelope's size per iteration, not the escaped bytes on the pipe.
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocumentBytes));
    } catch (const std::exception& error) {
        fail(state, error.what());
    }
}

void load_document(benchmark::State& state, Target* target) {
    try {
        if (auto learned = learn_revision(*target); !learned) {
            fail(state, learned.error());
            return;
        }
        auto& process = target->started();
        // With a filter that leaves out the save benchmark nothing may be stored yet, so one save
        // is made here, outside the timed loop.
        if (!target->document_stored) {
            const auto reply = process.round_trip(save_request(target->revision));
            if (auto stored = success_value(reply); !stored) {
                fail(state, stored.error());
                return;
            }
            ++target->revision;
            target->document_stored = true;
        }
        const auto request = request_line("load_scoped_state", Json{{"key", kDocumentKey}});
        for (auto _ : state) {
            const auto reply = process.round_trip(request);
            const auto value = success_value(reply);
            // The value is still in its quoted and escaped form, so a complete document is longer
            // than kDocumentBytes. A null answer has 4 characters and fails here.
            if (!value || value->size() < kDocumentBytes) {
                fail(state, value ? "load answered " + shown(std::string(*value)) : value.error());
                break;
            }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocumentBytes));
    } catch (const std::exception& error) {
        fail(state, error.what());
    }
}

// The calling environment with the host's folders moved into `root`, where
// it creates its data folder and database.
std::vector<std::string> environment_in(const std::filesystem::path& root) {
    const std::vector<std::pair<std::string, std::filesystem::path>> folders = {
        {"HOME", root}, {"XDG_DATA_HOME", root / "data"}, {"XDG_CONFIG_HOME", root / "config"},
        {"XDG_CACHE_HOME", root / "cache"}};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        // The equals sign is part of the match, so HOME does not also catch a variable such as
        // HOMEPAGE.
        for (const auto& [name, _] : folders) replaced |= text.starts_with(name + "=");
        // Old entries are dropped, not just followed by new ones, so no name appears twice.
        if (!replaced) environment.emplace_back(text);
    }
    for (const auto& [name, path] : folders) environment.push_back(name + "=" + path.string());
    return environment;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so the loop below can read what is left as pairs
    // of option and value.
    benchmark::Initialize(&argc, argv);
    std::string host_program;
    std::string echo_program;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option(argv[i]);
        if (option == "--host") host_program = argv[i + 1];
        if (option == "--echo") echo_program = argv[i + 1];
    }
    if (host_program.empty() || echo_program.empty()) {
        std::cerr << "usage: host_round_trip --host PROGRAM --echo PROGRAM [benchmark flags]\n";
        return 2;
    }
    // Writing to a child that has died then fails with EPIPE, which send reports, instead of
    // ending this program.
    std::signal(SIGPIPE, SIG_IGN);

    std::string root_template = (std::filesystem::temp_directory_path() / "quolvane-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the XXXXXX in place, so root must be built from the
    // string afterwards.
    if (mkdtemp(root_template.data()) == nullptr) {
        std::cerr << "cannot make a temporary folder: " << std::strerror(errno) << '\n';
        return 1;
    }
    const std::filesystem::path root(root_template);
    const auto environment = environment_in(root);
    // The registered benchmarks keep pointers to these two, so they must stay in place until the
    // run is over.
    Target host{.name = "host", .program = host_program, .environment = environment, .process = {}, .revision = 0, .document_stored = false};
    Target echo{.name = "echo", .program = echo_program, .environment = environment, .process = {}, .revision = 0, .document_stored = false};

    // The echo answers this one with its empty arguments and the next with null, as nothing is
    // saved under kSmallKey.
    const auto inline_request = request_line("get_zelto_update_status", Json::object());
    const auto task_request = request_line("load_scoped_state", Json{{"key", kSmallKey}});
    for (Target* target : {&host, &echo}) {
        benchmark::RegisterBenchmark(("inline/" + target->name).c_str(), small_round_trip, target, inline_request)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (Target* target : {&host, &echo}) {
        benchmark::RegisterBenchmark(("task/" + target->name).c_str(), small_round_trip, target, task_request)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    // Registered ahead of the loads, which can then find the document already stored.
    for (Target* target : {&host, &echo}) {
        benchmark::RegisterBenchmark(("save_1mb/" + target->name).c_str(), save_document, target)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (Target* target : {&host, &echo}) {
        benchmark::RegisterBenchmark(("load_1mb/" + target->name).c_str(), load_document, target)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Both children must be gone before their data folder is deleted.
    host.process.reset();
    echo.process.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
