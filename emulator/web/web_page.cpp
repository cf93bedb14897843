#include "emulator/web/web_page.h"

#include <sodium.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "emulator/console_socket/protocol.h"
#include "emulator/keys.h"

namespace web {
namespace {

constexpr std::string_view style = R"(
html, body { margin: 0; background: #000; color: #aaa; font: 14px monospace; }
main { display: flex; flex-wrap: wrap; gap: 12px; padding: 8px; }
#screen { image-rendering: pixelated; width: min(calc(100vw - 20em), calc((100vh - 16px) * 1.6));
          height: auto; outline: none; }
aside { flex: 1 1 14em; }
@media (max-width: 50em) { #screen { width: calc(100vw - 16px); } }
h1 { font-size: 1em; color: #fff; margin: 0 0 .5em; }
#state { margin: 0 0 1em; color: #f55; }
#state.live { color: #5f5; }
table { border-collapse: collapse; }
th, td { padding: 0 .6em 0 0; text-align: left; white-space: nowrap; }
#keys { display: flex; flex-wrap: wrap; gap: 4px; margin: 0 0 1em; }
#keys button, #typing { font: inherit; background: #222; color: #ddd; border: 1px solid #555;
                        padding: .4em .6em; }
#keys button[aria-pressed="true"] { background: #55f; color: #fff; }
#typing { width: 8em; }
)";

// Placeholders: @FONT_HEIGHT@, @GLYPHS@ (base64), @PALETTE@, @KEYS@ and
// @HELLO@ (JSON), filled in by make_page.
constexpr std::string_view script = R"(
"use strict";
const FONT_HEIGHT = @FONT_HEIGHT@, PALETTE = @PALETTE@, KEYS = @KEYS@;
const GLYPHS = Uint8Array.from(atob("@GLYPHS@"), c => c.charCodeAt(0));
// The VGA's blink: a phase every 16 of its 70 frames a second.
const BLINK_MS = 229;
const HELLO = new Uint8Array(@HELLO@);
const NAMED = {Escape: "ESC", Enter: "ENTER", Tab: "TAB", Backspace: "BACKSPACE",
  ArrowUp: "UP", ArrowDown: "DOWN", ArrowLeft: "LEFT", ArrowRight: "RIGHT", PageUp: "PGUP",
  PageDown: "PGDN", Home: "HOME", End: "END", Insert: "INSERT", Delete: "DELETE"};
const canvas = document.getElementById("screen"), context = canvas.getContext("2d");
const state = document.getElementById("state"), nodeRows = document.getElementById("nodes");
const keyBar = document.getElementById("keys"), altButton = document.getElementById("alt");
const typing = document.getElementById("typing");
let cells = null, columns = 0, rows = 0, image = null, blinkVisible = true, blinkTimer = 0;
let socket = null, retries = 0, readOnly = false, nodesAsked = 0, altHeld = false;

function showState(text, live) {
  state.textContent = text;
  state.className = live ? "live" : "";
}

// Every cell's glyph in its colours; blinking text in its visible phase,
// or as its background in the other.
function draw() {
  if (!cells) return;
  const width = columns * 8, height = rows * FONT_HEIGHT;
  if (!image || image.width !== width || image.height !== height) {
    canvas.width = width;
    canvas.height = height;
    image = context.createImageData(width, height);
  }
  const pixels = image.data;
  let blinking = false;
  for (let row = 0; row < rows; row++) {
    for (let column = 0; column < columns; column++) {
      const at = (row * columns + column) * 2, ch = cells[at], attribute = cells[at + 1];
      const blink = (attribute & 0x80) !== 0, bg = PALETTE[(attribute >> 4) & 7];
      const fg = blink && !blinkVisible ? bg : PALETTE[attribute & 15];
      blinking = blinking || blink;
      for (let y = 0; y < FONT_HEIGHT; y++) {
        const bits = GLYPHS[ch * FONT_HEIGHT + y];
        let o = ((row * FONT_HEIGHT + y) * width + column * 8) * 4;
        for (let x = 0; x < 8; x++, o += 4) {
          const rgb = bits & (0x80 >> x) ? fg : bg;
          pixels[o] = rgb[0]; pixels[o + 1] = rgb[1]; pixels[o + 2] = rgb[2]; pixels[o + 3] = 255;
        }
      }
    }
  }
  context.putImageData(image, 0, 0);
  if (blinking && !blinkTimer) {
    blinkTimer = setInterval(() => { blinkVisible = !blinkVisible; draw(); }, BLINK_MS);
  } else if (!blinking && blinkTimer) {
    clearInterval(blinkTimer);
    blinkTimer = 0;
    blinkVisible = true;
  }
}

// The host's messages, one to a WebSocket message: its hello (answered),
// the screen's frames and its bye.
function take(buffer) {
  const bytes = new Uint8Array(buffer);
  if (bytes.length < 3) return;
  const type = bytes[0], length = bytes[1] | (bytes[2] << 8);
  const payload = bytes.subarray(3, 3 + length);
  if (type === 0x48) {
    socket.send(HELLO);
  } else if (type === 0x46 && payload.length >= 5) {
    // Columns and rows, the cursor (kept hidden) and the cells.
    columns = payload[0];
    rows = payload[1];
    cells = payload.slice(5, 5 + columns * rows * 2);
    if (cells.length === columns * rows * 2) draw();
    refreshNodes();
  } else if (type === 0x42) {
    showState("The host let go: " + new TextDecoder().decode(payload), false);
  }
}

function duration(seconds) {
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  const two = n => String(n).padStart(2, "0");
  return (h ? h + ":" + two(m) : String(m)) + ":" + two(s);
}

function showNodes(list) {
  readOnly = list.read_only;
  keyBar.hidden = readOnly;
  nodeRows.replaceChildren();
  for (const node of list.nodes) {
    const row = nodeRows.insertRow();
    for (const text of [node.channel, node.user_id, node.doing, duration(node.idle_seconds)])
      row.insertCell().textContent = text;
  }
}

async function askNodes() {
  const reply = await fetch("/api/nodes", {cache: "no-store"});
  if (reply.status === 401) return null;
  if (!reply.ok) throw new Error("HTTP " + reply.status);
  return reply.json();
}

// Who is on, again after the screen changed, at most every two seconds.
function refreshNodes() {
  const now = Date.now();
  if (now - nodesAsked < 2000) return;
  nodesAsked = now;
  askNodes().then(list => list && showNodes(list), () => {});
}

// The token of the address the host shows (#token=...), kept for this tab
// and taken out of the address bar.
function token() {
  const found = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (found) {
    sessionStorage.setItem("token", found[1]);
    history.replaceState(null, "", location.pathname);
  }
  return sessionStorage.getItem("token");
}

async function signIn() {
  const secret = token();
  if (!secret) return false;
  const reply = await fetch("/session", {method: "POST", headers: {Authorization: "Bearer " + secret}});
  return reply.ok;
}

function later() {
  showState("Disconnected: trying again", false);
  setTimeout(connect, Math.min(5000, 500 * ++retries));
}

async function connect() {
  showState("Connecting", false);
  let list;
  try {
    list = await askNodes();
    if (!list && await signIn()) list = await askNodes();
  } catch (e) {
    later();
    return;
  }
  if (!list) {
    showState("Not allowed (401): open the address the host shows, with its #token=", false);
    return;
  }
  showNodes(list);
  nodesAsked = Date.now();
  socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host +
                         "/console");
  socket.binaryType = "arraybuffer";
  socket.onopen = () => { retries = 0; showState(readOnly ? "Live, read-only" : "Live", true); };
  socket.onmessage = event => { if (typeof event.data !== "string") take(event.data); };
  socket.onclose = () => { socket = null; later(); };
}

function keyCode(event) {
  if (event.metaKey) return 0;
  if (event.altKey) {
    const letter = /^Key([A-Z])$/.exec(event.code);
    return letter && !event.ctrlKey ? KEYS["ALT-" + letter[1]] : 0;
  }
  if (event.ctrlKey) return event.code === "KeyC" ? KEYS["CTRL-C"] : 0;
  if (/^F([1-9]|10)$/.test(event.key)) return KEYS[event.key];
  if (NAMED[event.key]) return KEYS[NAMED[event.key]];
  if (event.key.length === 1) {
    const code = event.key.charCodeAt(0);
    if (code >= 0x20 && code < 0x7F) return code;
  }
  return 0;
}

// A key code to the console; false when none can go.
function send(code) {
  if (!code || readOnly || !socket || socket.readyState !== WebSocket.OPEN) return false;
  socket.send(new Uint8Array([0x4B, 2, 0, code & 0xFF, code >> 8]));
  return true;
}

document.addEventListener("keydown", event => {
  // Letters typed into the typing field come by its input event instead.
  if (event.target === typing && event.key.length === 1 && !event.altKey && !event.ctrlKey) return;
  if (send(keyCode(event))) event.preventDefault();
});

// What a phone's keyboard lacks: buttons for the named keys, Alt held for
// the next letter, and a field whose letters go to the console as typed.
function holdAlt(on) {
  altHeld = on;
  altButton.setAttribute("aria-pressed", String(on));
}
keyBar.addEventListener("click", event => {
  const key = event.target.dataset.key;
  if (key === "ALT") holdAlt(!altHeld);
  else if (key) send(KEYS[key]);
});
typing.addEventListener("input", () => {
  for (const ch of typing.value) {
    if (altHeld && /^[a-z]$/i.test(ch)) {
      send(KEYS["ALT-" + ch.toUpperCase()]);
      holdAlt(false);
    } else if (ch.charCodeAt(0) >= 0x20 && ch.charCodeAt(0) < 0x7F) {
      send(ch.charCodeAt(0));
    }
  }
  typing.value = "";
});
connect();
)";

std::string replaced(std::string text, std::string_view name, const std::string& value) {
  const size_t at = text.find(name);
  if (at != std::string::npos) text.replace(at, name.size(), value);
  return text;
}

std::string base64(const unsigned char* bytes, size_t count) {
  std::string text(sodium_base64_encoded_len(count, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, count, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // its terminating NUL
  return text;
}

// 'sha256-...' of an inline script or style, as the policy allows it.
std::string allowed(std::string_view text) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return "'sha256-" + base64(hash, sizeof hash) + "'";
}

std::string filled_script(const charset::vga_font& font) {
  nlohmann::json palette = nlohmann::json::array(), keys = nlohmann::json::object();
  for (const auto& colour : charset::vga_palette)
    palette.push_back({colour[0], colour[1], colour[2]});
  for (const emu::key_name& key : emu::key_names) keys[key.name] = key.code;
  std::string text(script);
  text = replaced(text, "@FONT_HEIGHT@", std::to_string(font.height));
  text = replaced(text, "@PALETTE@", palette.dump());
  text = replaced(text, "@KEYS@", keys.dump());
  nlohmann::json hello = nlohmann::json::array();
  for (const char c : console_link::encode_hello(console_link::role::console))
    hello.push_back(static_cast<uint8_t>(c));
  text = replaced(text, "@HELLO@", hello.dump());
  return replaced(text, "@GLYPHS@", base64(font.data.data(), font.data.size()));
}

// The keys a phone's keyboard has not, each a button naming its console key.
std::string key_bar() {
  struct button {
    const char* key;
    const char* label;
  };
  static constexpr button buttons[] = {
      {"ESC", "Esc"},       {"ENTER", "Enter"},   {"BACKSPACE", "&#x232B;"}, {"UP", "&#x2191;"},
      {"DOWN", "&#x2193;"}, {"LEFT", "&#x2190;"}, {"RIGHT", "&#x2192;"},     {"PGUP", "PgUp"},
      {"PGDN", "PgDn"},     {"F1", "F1"}};
  std::string html =
      "<nav id=\"keys\" aria-label=\"Keys\"><button id=\"alt\" data-key=\"ALT\" "
      "aria-pressed=\"false\">Alt</button>";
  for (const button& b : buttons)
    html += std::string("<button data-key=\"") + b.key + "\">" + b.label + "</button>";
  return html +
         "<input id=\"typing\" autocomplete=\"off\" autocapitalize=\"off\" "
         "placeholder=\"type here\" aria-label=\"Type to the console\"></nav>\n";
}

}  // namespace

page make_page(const charset::vga_font& font) {
  const std::string code = filled_script(font);
  page p;
  p.html = std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n") +
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
           "<title>bbs-host console</title>\n<style>" + std::string(style) +
           "</style></head>\n<body><main>\n" +
           "<canvas id=\"screen\" width=\"640\" height=\"400\" tabindex=\"0\" " +
           "aria-label=\"The host's console\"></canvas>\n" +
           "<aside><h1>bbs-host console</h1><p id=\"state\">Connecting</p>\n" + key_bar() +
           "<table><thead><tr><th>Ch</th><th>User-ID</th><th>Where</th><th>Idle</th></tr>" +
           "</thead><tbody id=\"nodes\"></tbody></table></aside>\n</main><script>" + code +
           "</script></body></html>\n";
  p.content_security_policy = "default-src 'none'; script-src " + allowed(code) + "; style-src " +
                              allowed(style) +
                              "; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                              "frame-ancestors 'none'";
  return p;
}

}  // namespace web
