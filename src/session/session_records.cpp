/*
 * Creates and swaps active sessions, and turns sessions and token answers into their stored or
 * parsed form. write_session_json and read_session_json are a pair: a member name changed in one
 * must change in the other, or saved sessions no longer read back. Parsing goes through
 * WipingJson, and tokens are copied from there straight into Secret values. Bad input comes back
 * as a failed Result.
 */
#include <atomic>

#include "session/session_state.h"
#include "session/wiping_json.h"

namespace qm {

namespace {

// fetch_add returns the value before the addition, so the first session gets 1. The count is not
// saved and starts again with each run.
std::atomic<uint64_t> g_next_generation{1};

// The value must already be known to be text, since get_ref throws on other kinds. It copies, so
// the document keeps its own text.
Secret take_text(WipingJson& value) {
  auto& text = value.get_ref<WipingString&>();
  return Secret(std::string_view(text.data(), text.size()));
}

}  // namespace

ActiveSession new_active_session(Session session, std::optional<VaultKey> vault_key) {
  ActiveSession active;
  active.session = std::move(session);
  active.vault_key = std::move(vault_key);
  active.generation = g_next_generation.fetch_add(1);
  return active;
}

void replace_active_session(SessionState& state, ActiveSession next) {
  std::optional<ActiveSession> previous;
  {
    std::lock_guard lock(state.session_lock);
    // Swapping with an empty optional keeps the time under the lock short.
    previous.swap(state.active);
    state.active = std::move(next);
  }
  // `previous` is released (and its secrets wiped) outside the lock.
}

// Builds the text directly in a Secret, so the tokens never pass through an ordinary string here.
Secret write_session_json(const Session& s) {
  Secret out;
  out.append("{\"base\":");
  append_json_string(out, s.base);
  out.append(",\"access_token\":");
  append_json_string(out, s.access_token.view());
  out.append(",\"refresh_token\":");
  append_json_string(out, s.refresh_token.view());
  out.append(",\"principal\":");
  out.append(s.principal.dump());
  out.append(",\"offline_context\":");
  out.append(s.offline_context.dump());
  out.append(",\"cached_at\":");
  out.append(std::to_string(s.cached_at));
  out.append(",\"last_seen\":");
  out.append(std::to_string(s.last_seen));
  out.append("}");
  return out;
}

Result<Session> read_session_json(std::string_view bytes) {
  auto invalid = [](const char* reason) { return Result<Session>::failure(reason); };
  // The saved identity and offline context sit one level inside the session: each was read from
  // outside within the host's depth limit, and must read back however deep that let it be.
  WipingJson doc = parse_wiping_object(bytes, kMaxJsonDepth + 1);
  if (doc.is_discarded()) return invalid("session is not one JSON object");
  Session s;
  auto text = [&](const char* name) -> WipingJson* {
    auto it = doc.find(name);
    return it == doc.end() || !it->is_string() ? nullptr : &*it;
  };
  // These pointers lead into doc, which must stay unchanged until the texts are copied.
  WipingJson* base = text("base");
  WipingJson* access_token = text("access_token");
  WipingJson* refresh_token = text("refresh_token");
  if (!base || !access_token || !refresh_token) return invalid("session text member missing");
  const auto& base_text = base->get_ref<const WipingString&>();
  s.base.assign(base_text.data(), base_text.size());
  s.access_token = take_text(*access_token);
  s.refresh_token = take_text(*refresh_token);
  // An absent member reads the same as a stored null.
  auto value = [&](const char* name) {
    auto it = doc.find(name);
    return it == doc.end() ? Json(nullptr) : to_plain_json(*it);
  };
  s.principal = value("principal");
  s.offline_context = value("offline_context");
  // An absent time becomes 0, and a cached_at of 0 makes the offline restore refuse as expired. A
  // negative number or a fraction fails the whole read.
  auto seconds = [&](const char* name, uint64_t& out) {
    auto it = doc.find(name);
    out = 0;
    if (it == doc.end()) return true;
    if (!it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
  };
  if (!seconds("cached_at", s.cached_at) || !seconds("last_seen", s.last_seen))
    return invalid("session time is not an unsigned integer");
  return Result<Session>::of(std::move(s));
}

Result<TokenBody> parse_token_body(std::string_view bytes) {
  WipingJson doc = parse_wiping_object(bytes);
  // An empty token counts as missing here, while read_session_json accepts empty text.
  auto token = [&](const char* name) -> WipingJson* {
    if (doc.is_discarded()) return nullptr;
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_string() || it->get_ref<const WipingString&>().empty())
      return nullptr;
    return &*it;
  };
  WipingJson* access_token = token("access_token");
  WipingJson* refresh_token = token("refresh_token");
  if (!access_token || !refresh_token) return Result<TokenBody>::failure("Missing access token");
  TokenBody body;
  body.access_token = take_text(*access_token);
  body.refresh_token = take_text(*refresh_token);
  return Result<TokenBody>::of(std::move(body));
}

}  // namespace qm
