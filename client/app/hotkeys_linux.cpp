#include "client/app/hotkeys.h"

#include <keybinder.h>

#include <cstring>

namespace morvel::app {

namespace {
constexpr const char* key_backslash = "<Ctrl>backslash";
constexpr const char* key_slash = "<Ctrl>slash";
}  // namespace

hotkeys_t::hotkeys_t(std::function<void()> on_backslash, std::function<void()> on_slash, logger::log_func_t log)
    : on_backslash_(std::move(on_backslash)), on_slash_(std::move(on_slash)), log_(std::move(log)) {
  keybinder_init();
}

hotkeys_t::~hotkeys_t() {
  if (backslash_) keybinder_unbind(key_backslash, on_key);
  if (slash_) keybinder_unbind(key_slash, on_key);
}

void hotkeys_t::on_key(const char* keystring, void* self) {
  auto* h = static_cast<hotkeys_t*>(self);
  h->log_(logger::level_t::debug, std::string("hotkey ") + keystring);
  if (std::strcmp(keystring, key_backslash) == 0) {
    if (h->on_backslash_) h->on_backslash_();
  } else if (std::strcmp(keystring, key_slash) == 0) {
    if (h->on_slash_) h->on_slash_();
  }
}

void hotkeys_t::register_keys() {
  if (!backslash_) backslash_ = keybinder_bind(key_backslash, on_key, this);
  if (!backslash_) log_(logger::level_t::warning, "register[ctrl + \\] failed");
  if (!slash_) slash_ = keybinder_bind(key_slash, on_key, this);
  if (!slash_) log_(logger::level_t::warning, "register [ctrl+/] failed");
  // The grabs are in the X server once keybinder's error trap has synced, so
  // from here on a press cannot be missed.
  if (backslash_ && slash_) log_(logger::level_t::debug, "hotkeys held");
}

void hotkeys_t::unregister_keys() {
  // keybinder reports nothing on unbinding; a key we never held is the failure case.
  if (backslash_) {
    keybinder_unbind(key_backslash, on_key);
    backslash_ = false;
  } else {
    log_(logger::level_t::warning, "unregister[ctrl + \\] failed");
  }
  if (slash_) {
    keybinder_unbind(key_slash, on_key);
    slash_ = false;
  } else {
    log_(logger::level_t::warning, "unregister[ctrl + / ] failed");
  }
}

}  // namespace morvel::app
