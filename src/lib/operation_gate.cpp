/*
 * Keeps running operations and an installation apart through one process-wide gate. Each check of
 * the gate and the change that follows it happen under the same lock, so no other thread can slip
 * in between. An entry raises the count until its guard lowers it; a hold needs a count of zero
 * and turns entries away while it lasts.
 */
#include "lib/operation_gate.hpp"

#include <limits>

namespace orvix {

std::shared_ptr<OperationGate> operation_gate() {
    static const auto gate = std::make_shared<OperationGate>();
    return gate;
}

std::expected<OperationGuard, std::string> enter_operation_gate() {
    auto gate = operation_gate();
    std::scoped_lock lock(gate->mutex);
    if (gate->installing) return std::unexpected(std::string(kUpdateInstallingText));
    // One more entry would wrap the count to 0, which take_install_hold reads as idle.
    if (gate->active == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(std::string(kOperationRunningText));
    }
    ++gate->active;
    return OperationGuard(std::move(gate));
}

OperationGuard& OperationGuard::operator=(OperationGuard&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
    }
    return *this;
}

void OperationGuard::release() {
    if (!gate_) return;
    {
        std::scoped_lock lock(gate_->mutex);
        --gate_->active;
    }
    // Only after the lock is gone: the mutex lives in the gate that gate_ keeps alive.
    gate_.reset();
}

void release_operation_guard(OperationGuard& guard) { guard.release(); }

std::expected<InstallHold, std::string> take_install_hold() {
    auto gate = operation_gate();
    std::scoped_lock lock(gate->mutex);
    if (gate->installing || gate->active != 0) return std::unexpected(std::string(kOperationRunningText));
    gate->installing = true;
    return InstallHold(std::move(gate));
}

InstallHold::~InstallHold() {
    if (!gate_) return;
    std::scoped_lock lock(gate_->mutex);
    gate_->installing = false;
}

OperationGateView operation_gate_view() {
    auto gate = operation_gate();
    std::scoped_lock lock(gate->mutex);
    return {gate->installing, gate->active};
}

}  // namespace orvix
