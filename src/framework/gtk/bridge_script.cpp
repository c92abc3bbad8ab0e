#include "framework/gtk/bridge_script.hpp"

namespace framework::gtk {
namespace {

// A JSON string is also a JavaScript string literal; ASCII-only output keeps
// U+2028 and U+2029 out of the script.
std::string js_string(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

constexpr std::string_view kBridgeTemplate = R"js((() => {
  'use strict';
  const key = @KEY@;
  const channel = window.webkit.messageHandlers[@HANDLER@];
  const postMessage = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  // Messages travel as JSON text: a string crosses to the program as it is,
  // where an object would be copied and written out again there.
  const post = (message) => postMessage(stringify(message));
  const listeners = new Map();
  const bareText = (error) => (error instanceof Error ? error.message : String(error));
  // The program learns which events the page listens to (a close request
  // waits for the page only while it listens).
  const tell = (command, event) => {
    try { post({ key, command, args: { event } }).catch(() => {}); } catch (error) {}
  };
  const shell = Object.freeze({
    invoke(command, args = {}) {
      try {
        return post({ key, command: String(command), args }).then(
          (reply) => parse(reply),
          (error) => { throw bareText(error); });
      } catch (error) {
        return Promise.reject(bareText(error));
      }
    },
    listen(event, handler) {
      const name = String(event);
      let handlers = listeners.get(name);
      if (!handlers) {
        handlers = new Set();
        listeners.set(name, handlers);
      }
      const entry = (payload) => handler(payload);
      handlers.add(entry);
      tell('plugin:event|listen', name);
      return () => {
        if (handlers.delete(entry)) tell('plugin:event|unlisten', name);
      };
    },
  });
  const events = Object.freeze({
    dispatch(event, payloadText) {
      const handlers = listeners.get(event);
      if (!handlers) return;
      const payload = parse(payloadText);
      for (const handler of [...handlers]) {
        try { handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
      }
    },
  });
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__QUOLVANE_SHELL__', { ...fixed, value: shell });
  Object.defineProperty(window, '__QUOLVANE_EVENTS__', { ...fixed, value: events });
})();
)js";

void replace(std::string& text, std::string_view marker, std::string_view value) {
    text.replace(text.find(marker), marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
    std::string script(kBridgeTemplate);
    replace(script, "@KEY@", js_string(invoke_key));
    replace(script, "@HANDLER@", js_string(kMessageHandler));
    return script;
}

std::string event_script(std::string_view event, const Json& payload) {
    const auto payload_text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    return "window.__QUOLVANE_EVENTS__ && window.__QUOLVANE_EVENTS__.dispatch(" + js_string(event) + ", " +
           js_string(payload_text) + ");";
}

}  // namespace framework::gtk
