// StoredSession and AuthStatus: their JSON forms, the strict session reader and
// the status a stored session reports.
#include <limits>
#include <set>
#include <string>

#include "storage/session_store.hpp"

namespace velmora::storage {

namespace {

constexpr std::string_view kInvalidSession = "Stored session is invalid.";

using common::json;
using common::ordered_json;

// A missing optional is written as JSON null rather than left out, so every key is always present
// in the output.
ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json optional_integer(const std::optional<std::int64_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The members the reader knows; a second copy of any of them is refused.
const std::set<std::string, std::less<>> kKnownMembers = {
    "userId", "email", "name", "username", "nickname", "picture", "role", "scopes", "issuedAt", "expiresAt", "authUrl",
};

// Thrown by the lookup helpers below and caught only in read_stored_session. There it becomes the
// one invalid-session error, so the caller never learns which member failed.
struct ReadFailure {};

// A missing key fails here. A present null is returned, and the caller's type check then refuses
// it.
const json& required(const json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end()) throw ReadFailure{};
  return *member;
}

std::string required_text(const json& object, const char* key) {
  const json& value = required(object, key);
  if (!value.is_string()) throw ReadFailure{};
  return value.get<std::string>();
}

// Takes signed integers and unsigned ones that fit in int64. Floats, strings and
// 9223372036854775808 or more all fail. The unsigned branch is needed because the parser stores
// non-negative literals as unsigned.
std::int64_t required_integer(const json& object, const char* key) {
  const json& value = required(object, key);
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw ReadFailure{};
    return static_cast<std::int64_t>(unsigned_value);
  }
  throw ReadFailure{};
}

// Missing and null both read as none, while any non-string value fails the whole read.
std::optional<std::string> optional_member(const json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) throw ReadFailure{};
  return member->get<std::string>();
}

}  // namespace

// insert order fixes the key order. read_stored_session reads these same eleven names back, and
// kKnownMembers lists them, so all three must change together.
ordered_json stored_session_to_json(const StoredSession& session) {
  ordered_json out = ordered_json::object();
  out["userId"] = session.user_id;
  out["email"] = session.email;
  out["name"] = optional_text(session.name);
  out["username"] = optional_text(session.username);
  out["nickname"] = optional_text(session.nickname);
  out["picture"] = optional_text(session.picture);
  out["role"] = optional_text(session.role);
  out["scopes"] = session.scopes;
  out["issuedAt"] = session.issued_at;
  out["expiresAt"] = session.expires_at;
  out["authUrl"] = session.auth_url;
  return out;
}

ordered_json auth_user_to_json(const AuthUser& user) {
  ordered_json out = ordered_json::object();
  out["id"] = user.id;
  out["email"] = user.email;
  out["name"] = optional_text(user.name);
  out["username"] = optional_text(user.username);
  out["nickname"] = optional_text(user.nickname);
  out["picture"] = optional_text(user.picture);
  out["role"] = optional_text(user.role);
  return out;
}

// issuedAt and expiresAt become null when the status carries no times.
ordered_json auth_status_to_json(const AuthStatus& status) {
  ordered_json out = ordered_json::object();
  out["authenticated"] = status.authenticated;
  out["expired"] = status.expired;
  out["source"] = status.source;
  out["user"] = status.user ? auth_user_to_json(*status.user) : ordered_json(nullptr);
  out["issuedAt"] = optional_integer(status.issued_at);
  out["expiresAt"] = optional_integer(status.expires_at);
  return out;
}

common::Result<StoredSession> read_stored_session(std::string_view text) {
  bool duplicate_member = false;
  std::set<std::string, std::less<>> seen;
  // Object members of the top level arrive at depth 1; the parser would keep
  // only the last copy of a repeated key, so repeats are caught here.
  const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    // Only string keys at depth 1 are counted. Nested objects may repeat these names freely, and
    // unknown top-level keys are neither counted nor refused.
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      // insert reports false for a key already seen. The callback still returns true, so the parse
      // runs to the end and the flag is checked afterwards.
      if (kKnownMembers.contains(key) && !seen.insert(key).second) duplicate_member = true;
    }
    return true;
  };
  try {
    const json value = json::parse(text, watch_keys);
    // A duplicate and a non-object top level get the same message as every other defect; extra
    // unknown members are ignored.
    if (duplicate_member || !value.is_object()) return common::fail(common::codes::kStorageError, kInvalidSession);
    // Each helper throws ReadFailure on a missing or mistyped member, so one bad field rejects the
    // whole session.
    return StoredSession{
        .user_id = required_text(value, "userId"),
        .email = required_text(value, "email"),
        .name = optional_member(value, "name"),
        .username = optional_member(value, "username"),
        .nickname = optional_member(value, "nickname"),
        .picture = optional_member(value, "picture"),
        .role = optional_member(value, "role"),
        .scopes = required_text(value, "scopes"),
        .issued_at = required_integer(value, "issuedAt"),
        .expires_at = required_integer(value, "expiresAt"),
        .auth_url = required_text(value, "authUrl"),
    };
  } catch (const json::exception&) {
    // Parser syntax errors and get() conversion errors end up here, with the same message as
    // ReadFailure.
    return common::fail(common::codes::kStorageError, kInvalidSession);
  } catch (const ReadFailure&) {
    return common::fail(common::codes::kStorageError, kInvalidSession);
  }
}

AuthUser auth_user_from_session(const StoredSession& session) {
  return AuthUser{
      .id = session.user_id,
      .email = session.email,
      .name = session.name,
      .username = session.username,
      .nickname = session.nickname,
      .picture = session.picture,
      .role = session.role,
  };
}

AuthStatus signed_out_status() { return AuthStatus{}; }

// A session is live only while now is strictly before expires_at. With expires_at 1000, now 999 is
// authenticated and now 1000 is expired. An expired session still reports its user and both times.
AuthStatus status_of_session(const StoredSession& session, std::int64_t now, const OnlineFlagReader& read_online) {
  AuthStatus status;
  status.user = auth_user_from_session(session);
  status.issued_at = session.issued_at;
  status.expires_at = session.expires_at;
  if (now < session.expires_at) {
    status.authenticated = true;
    // read_online is asked only for a live session. It may be empty, and that counts as "local".
    status.source = read_online && read_online() ? "online" : "local";
  } else {
    status.expired = true;
    status.source = "local";
  }
  return status;
}

}  // namespace velmora::storage
