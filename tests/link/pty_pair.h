#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A pseudo-terminal pair for the port tests: the slave is the port under
// test, the test plays the line's far end on the master.
class PtyPair {
  public:
    PtyPair();  // fails the test (and throws) when no pty can be made
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }
    // Closes the far end, as an unplugged adapter goes: the port hangs up.
    void hangUp();

    void send(const std::vector<uint8_t>& bytes);
    // Whatever arrives until `count` bytes have come or `wait` has passed.
    std::vector<uint8_t> receive(size_t count, std::chrono::milliseconds wait);

  private:
    int master_ = -1;
    std::string slavePath_;
};

using Ms = std::chrono::milliseconds;

// Milliseconds since `start`.
inline long long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
}
