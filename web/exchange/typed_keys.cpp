#include "web/exchange/typed_keys.h"

#include <iterator>

#include "params/param_ids.h"
#include "web/exchange/session_table.h"

namespace web {

namespace {

struct TypedKey {
  int textId;
  int buttonId;
  const char* typeFirst;      // a page's press
  const char* typeFirstJson;  // a press over the JSON API
};

constexpr TypedKey kTypedKeys[] = {
    {NOSAVEPARAM_KVLK_Hash, NOSAVEPARAM_KVLK_Hash_Apply,
     "Activate hash did nothing: type the key (32 hexadecimal digits) in New hash on this page first (a client "
     "without a page: in the same request), then press Activate hash.",
     "Activate hash did nothing: a JSON request activates only a key it writes to New hash (11286) before it "
     "presses Activate hash (11287)."},
    {NOSAVEPARAM_KVLK_Password, NOSAVEPARAM_KVLK_Password_Apply,
     "Password to hash did nothing: type the password in New password on this page first (a client without a "
     "page: in the same request), then press Password to hash.",
     "Password to hash did nothing: a JSON request hashes only a password it writes to New password (11284) before "
     "it presses Password to hash (11285)."},
};
static_assert(std::size(kTypedKeys) == SessionTable::kTypedTexts);

}  // namespace

int typedTextOf(int elementId) {
  for (int k = 0; k < SessionTable::kTypedTexts; ++k)
    if (kTypedKeys[k].textId == elementId) return k;
  return -1;
}

void noteTypedText(int elementId, KeysOfRequest& request, SessionTable* sessions, int viewBase, int viewSlot) {
  const int k = typedTextOf(elementId);
  if (k < 0) return;
  request.typed |= 1u << k;
  if (sessions != nullptr) sessions->setTypist(k, viewBase, viewSlot);
}

bool pressMayAct(int buttonId, const KeysOfRequest& request, const SessionTable* sessions, int viewBase, int viewSlot,
                 const char** typeFirst) {
  for (int k = 0; k < SessionTable::kTypedTexts; ++k) {
    if (kTypedKeys[k].buttonId != buttonId) continue;
    if ((request.typed & (1u << k)) != 0) return true;
    if (sessions != nullptr && sessions->typedBy(k, viewBase, viewSlot)) return true;
    *typeFirst = sessions != nullptr ? kTypedKeys[k].typeFirst : kTypedKeys[k].typeFirstJson;
    return false;
  }
  return true;
}

}  // namespace web
