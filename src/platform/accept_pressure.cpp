// The spare-descriptor accept: give the spare up, take the connection, keep it
// only when the caller made room for it.
#include "platform/accept_pressure.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>

namespace velmora::platform {

// Falls back to 1024 when getrlimit fails or reports no limit, since casting RLIM_INFINITY would
// yield an enormous count.
std::size_t open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool is_resource_pressure(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

AcceptUnderPressure::AcceptUnderPressure() { take_spare(); }

void AcceptUnderPressure::take_spare() {
  // Does nothing while a spare is held; if the open fails, the spare stays empty and the next
  // pressure tries again.
  if (!m_spare) m_spare = common::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

AcceptUnderPressure::Accepted AcceptUnderPressure::accept(int listener, const std::function<bool()>& make_room,
                                                          int flags) {
  Accepted result;
  result.socket = common::UniqueFd(::accept4(listener, nullptr, nullptr, flags));
  if (result.socket) {
    result.outcome = Outcome::kAccepted;
    return result;
  }
  result.error = errno;
  // Any other failure, EAGAIN included, returns with outcome kNone and the error set.
  if (!is_resource_pressure(result.error)) return result;
  result.pressure = true;
  // make_room runs before the spare is released, so the retry can use both the slot it freed and
  // the spare's.
  const bool room = make_room();
  m_spare.reset();
  result.socket = common::UniqueFd(::accept4(listener, nullptr, nullptr, flags));
  if (!result.socket) {
    // Shedding can free what the accept needed while the spare could not.
    const bool nothing_waiting = errno == EAGAIN || errno == EWOULDBLOCK;
    take_spare();
    result.outcome = nothing_waiting ? Outcome::kNone : Outcome::kStalled;
    return result;
  }
  // Keeping the connection without room would leave no descriptor for the spare, so it is closed
  // and the spare retaken.
  if (!room) {
    result.socket.reset();
    take_spare();
    result.outcome = Outcome::kRefused;
    return result;
  }
  result.outcome = Outcome::kAccepted;
  // The spare stays released until the caller drops spare_out, whose destructor calls take_spare.
  result.spare_out = SpareOut(this);
  return result;
}

}  // namespace velmora::platform
