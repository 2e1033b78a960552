// Waiting in tests for what another thread or process does: poll until it holds, never for a
// set time. The generous deadline tells a hang from a slow machine.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds deadline_after = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + deadline_after;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
