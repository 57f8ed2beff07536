// telnet:, rlogin: and tn3270: links: handed to the configured telnet
// program, or the user is told where to connect.
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "net/url.h"
#include "protocols/load_request.h"

enum {
  MSG_TELNET_HOST = 20089,
  MSG_TELNET_HOST_USER = 20090,
};

enum { TELNET_COMMAND_MAX = 1024 };

// Host and user go onto a command line, so they must be plain tokens: no
// quotes, blanks or shell characters, and no leading '-' that the program
// would take as an option.
bool telnet_token_ok(const char* token) {
  if (!token || !*token || *token == '-') return false;
  for (const char* p = token; *p; p++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The template is text, not a format: only "%s" is replaced, first by the
// host and then by the user; anything after that stays as written.
int telnet_fill_command(char* out, size_t size, const char* templ, const char* host,
                        const char* user) {
  if (!out || size == 0) return -1;
  const char* fills[2] = {host ? host : "", user ? user : ""};
  int used = 0;
  size_t n = 0;
  for (const char* p = templ ? templ : ""; *p;) {
    const char* piece = p;
    size_t len = 1;
    if (p[0] == '%' && p[1] == 's' && used < 2) {
      piece = fills[used++];
      len = strlen(piece);
      p += 2;
    } else {
      p++;
    }
    if (n + len >= size) {
      out[0] = 0;
      return -1;
    }
    memcpy(out + n, piece, len);
    n += len;
  }
  out[n] = 0;
  return (int)n;
}

int telnet_method_load(LoadRequest* req, WindowContext* w) {
  if (req->output_stream) return LOAD_NOT_APPLICABLE;
  const char* url = req->anchor ? req->anchor->current_url : nullptr;
  char* hostpart = url_parse(url ? url : "", nullptr, URL_HOST);
  if (!hostpart) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    return LOAD_DONE;
  }
  size_t len = strlen(hostpart);
  if (len && hostpart[len - 1] == '/') hostpart[len - 1] = 0;
  const char* host = hostpart;
  const char* user = nullptr;
  if (char* at = strchr(hostpart, '@')) {
    *at = 0;
    user = hostpart;
    host = at + 1;
  }

  const char* templ = g_load_hooks.setting ? g_load_hooks.setting(LOAD_SETTING_TELNET) : nullptr;
  bool safe = telnet_token_ok(host) && (!user || !*user || telnet_token_ok(user));
  char command[TELNET_COMMAND_MAX];
  if (templ && *templ && safe && g_load_hooks.run_program &&
      telnet_fill_command(command, sizeof command, templ, host, user) >= 0) {
    g_load_hooks.run_program(w, command);
  } else if (user && *user) {
    report_message(w, MSG_TELNET_HOST_USER, host, user);
  } else {
    report_message(w, MSG_TELNET_HOST, host, nullptr);
  }
  free(hostpart);
  return LOAD_DONE;
}
