#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvix {

inline constexpr std::string_view kUpdateInstallingText =
    "Zelto está preparando una actualización. Espera a que termine antes de iniciar otra operación.";
inline constexpr std::string_view kOperationRunningText =
    "Hay una operación en curso. Termínala antes de instalar la actualización.";

// The process-wide count of running operations and the installer's hold.
struct OperationGate {
    std::mutex mutex;
    bool installing = false;
    std::uint64_t active = 0;
};

// One counted operation. Movable between threads; released exactly once, by
// release_operation_guard or when it goes out of scope.
class OperationGuard {
public:
    OperationGuard() = default;
    explicit OperationGuard(std::shared_ptr<OperationGate> gate) : gate_(std::move(gate)) {}
    OperationGuard(OperationGuard&&) noexcept = default;
    OperationGuard& operator=(OperationGuard&& other) noexcept;
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;
    ~OperationGuard() { release(); }

    void release();
    bool held() const { return gate_ != nullptr; }

private:
    std::shared_ptr<OperationGate> gate_;
};

// The updater's exclusive hold. Dropped without keep(), it clears
// `installing` (a failed installation); keep() leaves it set for good
// (the installer replaces the program).
class InstallHold {
public:
    explicit InstallHold(std::shared_ptr<OperationGate> gate) : gate_(std::move(gate)) {}
    InstallHold(InstallHold&&) noexcept = default;
    InstallHold& operator=(InstallHold&&) = delete;
    InstallHold(const InstallHold&) = delete;
    InstallHold& operator=(const InstallHold&) = delete;
    ~InstallHold();

    void keep() { gate_.reset(); }

private:
    std::shared_ptr<OperationGate> gate_;
};

std::shared_ptr<OperationGate> operation_gate();
std::expected<OperationGuard, std::string> enter_operation_gate();
void release_operation_guard(OperationGuard& guard);
std::expected<InstallHold, std::string> take_install_hold();

// For tests: the gate's fields read under its mutex.
struct OperationGateView {
    bool installing;
    std::uint64_t active;
};
OperationGateView operation_gate_view();

}  // namespace orvix
