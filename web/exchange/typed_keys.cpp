#include "web/exchange/typed_keys.h"

#include <iterator>

#include "params/p_bool.h"
#include "params/p_string.h"
#include "params/param_ids.h"
#include "params/param_registry.h"
#include "web/exchange/session_table.h"

namespace web {

namespace {

struct TypedKey {
  int textId;
  int buttonId;
  const char* typeFirst;        // a page's press of a text another view typed
  const char* typeFirstScript;  // a press over "/update" by a client without a page
  const char* typeFirstJson;    // a press over the JSON API
  const char* nothingTyped;     // a press while the field is empty (the button is not available): it did nothing
  const char* made;             // the press made the key
  const char* madeStored;       // made while "Password protect stream" is off: stored until it is on
  const char* refused;          // the action refused the text
};

constexpr TypedKey kTypedKeys[] = {
    {NOSAVEPARAM_KVLK_Hash, NOSAVEPARAM_KVLK_Hash_Apply,
     "Activate hash did nothing: a key is activated only from the page it was typed on: type the key (32 "
     "hexadecimal digits) in New hash there, then press Activate hash.",
     "Activate hash did nothing: an /update request without a page activates only a key it writes to New hash "
     "(11286) in the same request before it presses Activate hash (11287).",
     "Activate hash did nothing: a JSON request activates only a key it writes to New hash (11286) before it "
     "presses Activate hash (11287).",
     "Activate hash did nothing: New hash is empty. Type the key (32 hexadecimal digits) in New hash first, then "
     "press Activate hash.",
     "Activate hash: the key typed in New hash is now the stream key. Set the same key on your server and all your "
     "clients so that they can decrypt the stream.",
     "Activate hash: the key typed in New hash is stored as the stream key. It will protect the stream once "
     "\"Password protect stream\" is YES; set the same key on your server and all your clients so that they can "
     "decrypt the stream.",
     "Activate hash did nothing: the text in New hash is no key. A key is exactly 32 hexadecimal digits (0-9 and "
     "a-f, either case); correct it in New hash, then press Activate hash."},
    {NOSAVEPARAM_KVLK_Password, NOSAVEPARAM_KVLK_Password_Apply,
     "Password to hash did nothing: a key is derived only from a password typed on the same page: type the "
     "password in New password there, then press Password to hash.",
     "Password to hash did nothing: an /update request without a page hashes only a password it writes to New "
     "password (11284) in the same request before it presses Password to hash (11285).",
     "Password to hash did nothing: a JSON request hashes only a password it writes to New password (11284) before "
     "it presses Password to hash (11285).",
     "Password to hash did nothing: New password is empty. Type the password in New password first, then press "
     "Password to hash.",
     "Password to hash: a new stream key was derived from the password and is on the message board (shown there "
     "once). Set it on your server and all your clients so that they can decrypt the stream.",
     "Password to hash: a new stream key was derived from the password and is on the message board (shown there "
     "once). It is stored and will protect the stream once \"Password protect stream\" is YES; set it on your "
     "server and all your clients so that they can decrypt the stream.",
     "Password to hash did nothing: no key could be derived from the password; the message board says why."},
};
static_assert(std::size(kTypedKeys) == SessionTable::kTypedTexts);

const TypedKey* keyOfButton(int buttonId) {
  for (const TypedKey& k : kTypedKeys)
    if (k.buttonId == buttonId) return &k;
  return nullptr;
}

// Whether the typed text of the key is empty now.
bool typedTextEmpty(const PButton& button, const TypedKey& key) {
  ParamRegistry* registry = button.owner != nullptr ? button.owner->registry : nullptr;
  const auto* text = registry != nullptr ? dynamic_cast<PTextBase*>(registry->getById(key.textId)) : nullptr;
  return text != nullptr && (text->get() == nullptr || text->get()[0] == '\0');
}

// Whether "Password protect stream" is on (a key made now protects the stream).
bool protectionOn(const PButton& button) {
  ParamRegistry* registry = button.owner != nullptr ? button.owner->registry : nullptr;
  const auto* protect =
      registry != nullptr ? dynamic_cast<PBool*>(registry->getById(PARAM_KVLK_PasswordProtectStream)) : nullptr;
  return protect == nullptr || protect->get();
}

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
    const TypedKey& key = kTypedKeys[k];
    if (key.buttonId != buttonId) continue;
    if ((request.typed & (1u << k)) != 0) return true;
    if (sessions != nullptr && sessions->typedBy(k, viewBase, viewSlot)) return true;
    if (sessions == nullptr)
      *typeFirst = key.typeFirstJson;
    else if (viewBase == SessionTable::kSessionlessViewBase)
      *typeFirst = key.typeFirstScript;
    else
      *typeFirst = key.typeFirst;
    return false;
  }
  return true;
}

PressAnswer pressForView(PButton& button, const KeysOfRequest& request, const SessionTable* sessions, int viewBase,
                         int viewSlot) {
  PressAnswer answer;
  const TypedKey* key = keyOfButton(button.id);
  const bool shown = button.isEditableInView(viewBase);
  // Its field holds a text: the button is available (its rule).
  const bool available = button.enabled && shown;
  const char* typeFirst = nullptr;
  if (pressMayAct(button.id, request, sessions, viewBase, viewSlot, &typeFirst)) {
    button.press(viewBase);
    if (key == nullptr || !shown) return answer;
    if (!available) {
      answer.text = answer.board = key->nothingTyped;
    } else if (typedTextEmpty(button, *key)) {
      answer.text = protectionOn(button) ? key->made : key->madeStored;
      answer.done = true;
    } else {
      answer.text = key->refused;
    }
  } else if (available) {
    answer.text = answer.board = typeFirst;
  } else if (shown) {
    answer.text = answer.board = key->nothingTyped;
  }
  return answer;
}

}  // namespace web
