/*
 * Builds the JavaScript that the shell runs in its pages, as plain strings with no state beyond
 * one cached constant. Session values and error messages pass through json_string_literal before
 * they are joined into code, so quotes, backslashes and line breaks in them cannot end a literal
 * early. Text that cannot be encoded gives way to an empty or fixed literal, which keeps the
 * script valid.
 */
#include "app/scripts.h"

#include <nlohmann/json.hpp>

namespace corvane::app {

bool json_string_literal(std::string_view value, std::string& out) {
  try {
    // Strict mode makes dump throw on invalid UTF-8 before the assignment happens, so out keeps
    // its old content on failure.
    out = nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

namespace {
std::string encoded_or_empty(std::string_view value) {
  std::string out;
  return json_string_literal(value, out) ? out : std::string("\"\"");
}
}  // namespace

// Both listeners use the capture phase, so they run ahead of handlers on elements inside the page.
// They suppress the default context menu outside editable fields and the default action of the
// listed keys, but the events still travel on to the page.
const std::string& desktop_marker_script() {
  static const std::string script =
      "(function () {\n"
      "  window.__CORVANE_DESKTOP__ = true;\n"
      "  document.addEventListener(\"contextmenu\", function (e) {\n"
      "    var t = e.target;\n"
      "    if (t && (t.tagName === \"INPUT\" || t.tagName === \"TEXTAREA\" || t.isContentEditable)) return;\n"
      "    e.preventDefault();\n"
      "  }, true);\n"
      "  document.addEventListener(\"keydown\", function (e) {\n"
      "    var k = (e.key || \"\").toLowerCase();\n"
      "    var mod = e.ctrlKey || e.metaKey;\n"
      "    if ((mod && (k === \"r\" || k === \"p\" || k === \"u\" || k === \"[\" || k === \"]\")) ||\n"
      "        k === \"f5\" || (e.altKey && (k === \"arrowleft\" || k === \"arrowright\"))) {\n"
      "      e.preventDefault();\n"
      "    }\n"
      "  }, true);\n"
      "})();";
  return script;
}

std::string session_script(const SessionValues& session, std::string_view page_origin) {
  std::string body = "window.__CORVANE_SESSION__ = Object.freeze({ apiOrigin: ";
  body += encoded_or_empty(session.service_origin);
  body += ", token: ";
  body += encoded_or_empty(session.token);
  body += ", device: ";
  body += encoded_or_empty(session.device);
  body += ", appVersion: ";
  body += encoded_or_empty(session.app_version);
  body += " });";
  // The comparison runs inside the page, so on another origin the session global is not defined by
  // this script.
  std::string script = "if (window.location.origin === ";
  script += encoded_or_empty(page_origin);
  script += ") { ";
  script += body;
  script += " }";
  return script;
}

std::string vault_window_script(const SessionValues& session, std::string_view page_origin) {
  return session_script(session, page_origin) + "\n" + desktop_marker_script();
}

std::string launcher_error_script(std::string_view message) {
  std::string encoded;
  // The fallback carries its own quotes because it takes the place of an encoded literal.
  if (!json_string_literal(message, encoded)) encoded = "\"Could not open the vault.\"";
  // Setting textContent shows any markup in the message as plain text, and enabling the button
  // lets the user try again.
  return "(function(){var s=document.getElementById('status');if(s){s.textContent=" + encoded +
         ";s.className='status error';}var b=document.getElementById('signin');if(b){b.disabled=false;"
         "b.textContent='Sign in with Corvane';}})()";
}

std::string page_request_script(PageRequest request) {
  // Settings is the final branch, so a new PageRequest value needs a test of its own here.
  const char* name = request == PageRequest::lock           ? "lock"
                     : request == PageRequest::session_lock ? "session-lock"
                                                            : "settings";
  return std::string("window.dispatchEvent(new CustomEvent(\"corvane-shell\", { detail: \"") + name + "\" }));";
}

std::string desktop_theme_script(platform::ColourScheme scheme) {
  switch (scheme) {
    case platform::ColourScheme::dark: return "window.__CORVANE_DESKTOP_THEME__ = \"dark\";";
    case platform::ColourScheme::light: return "window.__CORVANE_DESKTOP_THEME__ = \"light\";";
    case platform::ColourScheme::none: break;
  }
  return {};
}

}  // namespace corvane::app
