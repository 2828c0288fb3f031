// Accepting when the process runs out of descriptors (or the system out of
// memory): a spare descriptor given up for the moment, so the server can still
// take the waiting connection and make room, rather than stopping for good.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <utility>

#include "common/unique_fd.hpp"

namespace velmora::platform {

class AcceptUnderPressure {
 public:
  enum class Outcome {
    kAccepted,  // `socket` holds the new connection
    kNone,      // nothing to accept now
    kRefused,   // out of descriptors with no room to make: the connection was taken and closed
    kStalled,   // out of descriptors, and not even the spare could take the connection: try again later
  };

  // Keeps the spare given up until dropped, so what the caller does with the
  // new socket (a lookup that opens a descriptor of its own) still finds one.
  class SpareOut {
   public:
    SpareOut() = default;
    explicit SpareOut(AcceptUnderPressure* owner) : m_owner(owner) {}
    SpareOut(SpareOut&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
    SpareOut& operator=(SpareOut&& other) noexcept {
      if (this != &other) {
        if (m_owner != nullptr) m_owner->take_spare();
        m_owner = std::exchange(other.m_owner, nullptr);
      }
      return *this;
    }
    SpareOut(const SpareOut&) = delete;
    SpareOut& operator=(const SpareOut&) = delete;
    ~SpareOut() {
      if (m_owner != nullptr) m_owner->take_spare();
    }

   private:
    AcceptUnderPressure* m_owner = nullptr;
  };

  struct Accepted {
    Outcome outcome = Outcome::kNone;
    common::UniqueFd socket;
    // True when descriptors or memory ran out on this attempt.
    bool pressure = false;
    // The first accept(2)'s error, when it failed.
    int error = 0;
    SpareOut spare_out;
  };

  // Opens the spare descriptor; without one (already out of descriptors) the
  // first pressure takes one back.
  AcceptUnderPressure();

  // Accepts one connection from the non-blocking `listener`, with accept4's
  // `flags` (close-on-exec, the socket blocking, unless told otherwise). When descriptors or memory have run out,
  // make_room() is asked to close a connection the caller can spare (true when it did); the new connection is then
  // kept, otherwise it is closed at once so that its client hears no rather than waiting in the queue.
  [[nodiscard]] Accepted accept(int listener, const std::function<bool()>& make_room, int flags = SOCK_CLOEXEC);

  // Gives the spare up until the guard goes: for a lookup about a connection
  // just taken with the last free descriptor.
  [[nodiscard]] SpareOut lend_spare() {
    m_spare.reset();
    return SpareOut(this);
  }

  [[nodiscard]] bool has_spare() const { return static_cast<bool>(m_spare); }

 private:
  void take_spare();

  common::UniqueFd m_spare;
};

// The soft limit on this process's open descriptors (RLIMIT_NOFILE); 1024 when
// it cannot be read, the common default.
[[nodiscard]] std::size_t open_file_limit();

// Errors of accept(2) that mean the process or the system is short of a resource.
[[nodiscard]] bool is_resource_pressure(int error);

}  // namespace velmora::platform
