/*
 * Builds the JavaScript that joins a page to the program, by filling markers in two script
 * templates and by writing one-off event calls. In the page, invoke and listen send messages
 * through post to the script message handler, and the promise it returns settles through answer or
 * the marked error texts. In the other direction, event_script produces a call to dispatch, which
 * finds the listeners by event name in the map that listen fills. The handler names, the marks and
 * the length limit come from shared constants, so both ends must be built from the same values.
 */
#include "framework/gtk/bridge_script.hpp"

namespace framework::gtk {
namespace {

// A JSON string is also a JavaScript string literal; ASCII-only output keeps
// U+2028 and U+2029 out of the script.
std::string js_string(std::string_view text) {
    // The dump is compact and brings its own quotes, which is why markers stand unquoted in the
    // templates. Bytes that are not UTF-8 become U+FFFD, where the default handler would throw.
    return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Built-ins are held in constants from the start, so a page that later replaces JSON.parse does
// not change how messages are read here. Arguments {key: 's', payload: <4096 letters>} are posted
// as an array: first the JSON with payload null and raw ['payload'], then the text itself. The
// order of raw must match the order of the texts. Arguments with a toJSON or another prototype go
// whole through stringify, since copying their members could change the result. dispatch walks a
// copy of the set, so handlers may unsubscribe while it runs.
constexpr std::string_view kBridgeTemplate = R"js((() => {
  'use strict';
  const key = @KEY@;
  const channel = window.webkit.messageHandlers[@HANDLER@];
  const postMessage = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const getPrototypeOf = Object.getPrototypeOf;
  const objectPrototype = Object.prototype;
  const hasOwn = Object.hasOwn;
  const includes = String.prototype.includes;
  const isWellFormed = String.prototype.isWellFormed;
  const startsWith = String.prototype.startsWith;
  const slice = String.prototype.slice;
  const answerMark = @ANSWER@;
  const kindMark = @KIND@;
  // Messages travel as JSON text: a string crosses to the program as it is,
  // where an object would be copied and written out again there. Long texts
  // among the arguments (a stored document) travel beside that text, in an
  // array after it, with null in their place: written into the JSON they
  // would be escaped here and unescaped again there, byte by byte. Only
  // well-formed texts without NUL travel so, as the program reads them.
  const liftedLength = @LIFTED@;
  const liftable = (value) =>
    typeof value === 'string' && value.length >= liftedLength && isWellFormed.call(value) &&
    !includes.call(value, '\0');
  const post = (message) => {
    const args = message.args;
    if (args === null || typeof args !== 'object' || isArray(args) || getPrototypeOf(args) !== objectPrototype ||
        hasOwn(args, 'toJSON')) {
      return postMessage(stringify(message));
    }
    const raw = [];
    const texts = [];
    const kept = {};
    for (const name in args) {
      if (!hasOwn(args, name)) continue;
      const value = args[name];
      if (liftable(value)) {
        raw.push(name);
        texts.push(value);
        kept[name] = null;
      } else {
        kept[name] = value;
      }
    }
    if (raw.length === 0) return postMessage(stringify(message));
    return postMessage([stringify({ ...message, args: kept, raw }), ...texts]);
  };
  // A long text answer comes back the same way, alone in an array.
  const answer = (reply) => (typeof reply === 'string' ? parse(reply) : reply[0]);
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
          answer,
          (error) => {
            const text = bareText(error);
            if (startsWith.call(text, answerMark)) return parse(slice.call(text, answerMark.length));
            if (startsWith.call(text, kindMark)) {
              const { error: refusal, kind } = parse(slice.call(text, kindMark.length));
              throw Object.freeze({ error: refusal, kind });
            }
            throw text;
          });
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

// Once the page has had the last key, a click handed over now reaches it after that key. A report names its
// key (its event and the character it types) and its document, made up here and told first: a late report
// answers for its own key only, never for a newer one or one of the next document.
constexpr std::string_view kKeySeenTemplate = R"js((() => {
  'use strict';
  const channel = window.webkit.messageHandlers[@HANDLER@];
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const page = crypto.randomUUID();
  post(stringify({ document: page }));
  const seen = (event) => {
    if (!event.isTrusted) return;
    post(stringify({ document: page, type: event.type, key: event.key.length === 1 ? event.key : '' }));
  };
  addEventListener('keydown', seen, true);
  addEventListener('keyup', seen, true);
})();
)js";

void replace(std::string& text, std::string_view marker, std::string_view value) {
    // Fills the first occurrence only, so a marker may stand once in a template. A marker that is
    // absent makes find return npos, and std::string::replace then throws std::out_of_range.
    text.replace(text.find(marker), marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
    std::string script(kBridgeTemplate);
    replace(script, "@KEY@", js_string(invoke_key));
    replace(script, "@HANDLER@", js_string(kMessageHandler));
    // Goes in as a bare number that the page compares with value.length. That counts UTF-16 units,
    // so 2048 characters outside the basic plane already reach 4096.
    replace(script, "@LIFTED@", std::to_string(kLiftedTextLength));
    replace(script, "@ANSWER@", js_string(kAnswerMark));
    replace(script, "@KIND@", js_string(kKindMark));
    return script;
}

// Reports go to a handler of their own and carry no invoke key. A key is named only when its text
// is one unit long: 'a' is sent as 'a', while 'Enter' is sent as an empty string. Events made by
// scripts are not reported.
std::string key_seen_script() {
    std::string script(kKeySeenTemplate);
    replace(script, "@HANDLER@", js_string(kKeySeenHandler));
    return script;
}

std::string event_script(std::string_view event, const Json& payload) {
    // The payload is encoded twice: {"n":1} becomes JSON text here, and js_string then makes that
    // text a string literal for dispatch to parse. Escaping to ASCII can wait for the second step,
    // which covers the whole text.
    const auto payload_text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The && guard makes the script do nothing in a document where the bridge was not defined,
    // instead of throwing.
    return "window.__QUOLVANE_EVENTS__ && window.__QUOLVANE_EVENTS__.dispatch(" + js_string(event) + ", " +
           js_string(payload_text) + ");";
}

}  // namespace framework::gtk
