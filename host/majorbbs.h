// What the module takes from the host program MAJORBBS: its services and its
// data on channels, users and modules. The emulated host implements these; the
// module sees nothing else of it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// --- The console screen ---------------------------------------------------------

// A console screen is a buffer of cells, row after row: each cell a character
// of code page 437 and its PC attribute.
inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;
inline constexpr int cell_bytes = 2;  // character, attribute
inline constexpr int screen_row_bytes = screen_columns * cell_bytes;
inline constexpr int screen_bytes = screen_rows * screen_row_bytes;
inline constexpr int last_column = screen_columns - 1;
inline constexpr int last_row = screen_rows - 1;

// --- The console's keys ----------------------------------------------------------

// PC BIOS key codes, as the host passes them to a screen's key routine: a
// character key is its code, an extended key its scan code in the high byte
// (ALT with a letter: the letter key's scan code).
inline constexpr uint16_t key_backspace = 8;
inline constexpr uint16_t key_tab = 9;
inline constexpr uint16_t key_enter = 13;
inline constexpr uint16_t key_escape = 27;
inline constexpr uint16_t key_space = 32;
inline constexpr uint16_t key_f1 = 0x3B00;  // F2 to F10 follow, a scan code each
inline constexpr uint16_t key_f2 = 0x3C00;
inline constexpr uint16_t key_f3 = 0x3D00;
inline constexpr uint16_t key_f4 = 0x3E00;
inline constexpr uint16_t key_f5 = 0x3F00;
inline constexpr uint16_t key_f6 = 0x4000;
inline constexpr uint16_t key_f7 = 0x4100;
inline constexpr uint16_t key_f8 = 0x4200;
inline constexpr uint16_t key_f9 = 0x4300;
inline constexpr uint16_t key_f10 = 0x4400;
inline constexpr uint16_t key_home = 0x4700;
inline constexpr uint16_t key_up = 0x4800;
inline constexpr uint16_t key_page_up = 0x4900;
inline constexpr uint16_t key_left = 0x4B00;
inline constexpr uint16_t key_right = 0x4D00;
inline constexpr uint16_t key_end = 0x4F00;
inline constexpr uint16_t key_down = 0x5000;
inline constexpr uint16_t key_page_down = 0x5100;
inline constexpr uint16_t key_insert = 0x5200;
inline constexpr uint16_t key_delete = 0x5300;
inline constexpr uint16_t key_alt_q = 0x1000;  // the top letter row: Q W E R T Y U I O P
inline constexpr uint16_t key_alt_w = 0x1100;
inline constexpr uint16_t key_alt_e = 0x1200;
inline constexpr uint16_t key_alt_r = 0x1300;
inline constexpr uint16_t key_alt_t = 0x1400;
inline constexpr uint16_t key_alt_y = 0x1500;
inline constexpr uint16_t key_alt_u = 0x1600;
inline constexpr uint16_t key_alt_i = 0x1700;
inline constexpr uint16_t key_alt_o = 0x1800;
inline constexpr uint16_t key_alt_p = 0x1900;
inline constexpr uint16_t key_alt_a = 0x1E00;  // the middle row: A S D F G H J K L
inline constexpr uint16_t key_alt_s = 0x1F00;
inline constexpr uint16_t key_alt_d = 0x2000;
inline constexpr uint16_t key_alt_f = 0x2100;
inline constexpr uint16_t key_alt_g = 0x2200;
inline constexpr uint16_t key_alt_h = 0x2300;
inline constexpr uint16_t key_alt_j = 0x2400;
inline constexpr uint16_t key_alt_k = 0x2500;
inline constexpr uint16_t key_alt_l = 0x2600;
inline constexpr uint16_t key_alt_z = 0x2C00;  // the bottom row: Z X C V B N M
inline constexpr uint16_t key_alt_x = 0x2D00;
inline constexpr uint16_t key_alt_c = 0x2E00;
inline constexpr uint16_t key_alt_v = 0x2F00;
inline constexpr uint16_t key_alt_b = 0x3000;
inline constexpr uint16_t key_alt_n = 0x3100;
inline constexpr uint16_t key_alt_m = 0x3200;

// --- A channel's user record ------------------------------------------------------

// Class words: what the channel is doing.
inline constexpr int16_t class_vacant = 0;
inline constexpr int16_t class_logging_on = 1;
inline constexpr int16_t class_on_line = 2;  // and every other class the host gives
inline constexpr int16_t class_signing_up = 3;

// Substates of the log-on (class_logging_on) and of the sign-up
// (class_signing_up): which prompt the caller answers.
inline constexpr int16_t substate_user_id = 1;
inline constexpr int16_t substate_password = 2;  // the log-on's password
inline constexpr int16_t substate_new_id = 1;
inline constexpr int16_t substate_new_password = 4;
inline constexpr int16_t substate_repeat_password = 5;

extern "C" {

// --- Records the host keeps pointers to --------------------------------------

using routine = void (*)();

// A module's registration record; the host's module table points at these, so
// every module record begins with its description.
struct host_module {
  char description[25];
  routine slots[9];  // slot n is slots[n - 1]; the host calls 7 nightly and 9 at shutdown
};

using key_routine = int16_t (*)(int16_t key);

// A console screen the host can put on its console. Words without a meaning
// for the host are passed as the module gives them.
struct host_screen {
  const char* image_file;  // screen_bytes of cells: the screen's starting content
  uint16_t buffer_size;    // screen_bytes
  uint16_t hot_key;        // BIOS key code that brings the screen up
  uint16_t reserved_8;
  uint16_t reserved_10;
  routine activate;
  key_routine key;
  routine refresh;
  uint16_t flags_24[10];  // the words of bytes 24-43 of the host's record
  uint16_t last_column;   // last_column
  uint16_t last_row;      // last_row
  uint16_t reserved_48[4];
};

// One channel's record in the user table: 41 bytes.
#pragma pack(push, 1)
struct user_record {
  int16_t class_word;  // class_vacant, class_logging_on, ...
  uint8_t reserved_2[4];
  int16_t state;     // index into the module table
  int16_t substate;  // what the user does inside that module
  uint8_t reserved_10[14];
  int16_t colour_word;  // passed to channel_colour()
  uint8_t reserved_26[15];
};
#pragma pack(pop)
static_assert(sizeof(user_record) == 41, "user records are 41 bytes");

// The current user's account record begins with the user-ID.
struct account_record {
  char user_id[30];
};

struct host_mcv;     // an open configuration-message file
struct host_stream;  // an open file stream
struct host_array;   // a per-user array of the host's

// --- Modules, options, audit trail, timers ------------------------------------

int16_t register_module(host_module* record);
const char* mdf_description(const char* mdf_name);  // "" when unknown
host_mcv* open_mcv(const char* name);               // null when it cannot be read
void use_mcv(host_mcv* file);                       // the current file for options
void close_mcv(host_mcv* file);
int16_t yes_no_option(int16_t number);  // of the current file: 1 yes, 0 no
void audit(const char* summary, const char* detail);
void call_after(int16_t seconds, routine r);  // once, on the host's clock
void host_status_default();                   // the host's routine for slot 3

// --- Console screens ----------------------------------------------------------

int16_t register_console_screen(host_screen* record);
uint8_t* console_screen_cells(int16_t handle);  // screen_bytes, screen_row_bytes a row
void leave_console_screen(int16_t handle);
void aim_console(uint8_t* cells, int16_t left, int16_t top, int16_t right, int16_t bottom,
                 int16_t options);
void console_cursor(int16_t column, int16_t row);
void console_attribute(int16_t attribute);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_repaint();      // service 510: the console redraws the active screen
void console_hide_cursor();  // service 513

// --- Memory, streams and files ------------------------------------------------

void* allocate(uint16_t size);  // null when out of memory
void release(void* block);

host_stream* open_stream(const char* name, const char* mode);  // null on failure
int close_stream(host_stream* stream);  // 0 when everything written reached the file
int stream_printf(host_stream* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
char* stream_gets(char* buffer, int limit, host_stream* stream);  // fgets semantics
size_t stream_read(void* block, size_t size, size_t count, host_stream* stream);
size_t stream_write(const void* block, size_t size, size_t count, host_stream* stream);
int stream_seek(host_stream* stream, long offset, int whence);
int stream_flush(host_stream* stream);
int rename_file(const char* from, const char* to);       // 0 on success
int delete_file(const char* name);                       // 0 on success
int16_t find_file(const char* name, int16_t attribute);  // non-zero when found

// --- Texts and bytes ----------------------------------------------------------

// Copies at most limit - 1 characters and always terminates (limit > 0).
void copy_text(char* destination, const char* source, size_t limit);
size_t text_length(const char* text);
int16_t texts_equal(const char* a, const char* b);  // non-zero when equal
void fill_bytes(void* address, size_t count, int value);
void copy_bytes(const void* source, void* destination, size_t count);  // overlap allowed
// Formats into a host buffer that the next call overwrites.
char* format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into destination, never past size bytes, always terminated.
void format_args(char* destination, size_t size, const char* format, va_list arguments);

// --- Date and time --------------------------------------------------------------

uint16_t today();                   // packed date
uint16_t now();                     // packed time
const char* date_text(uint16_t d);  // 9 characters, "22-Dec-26"
const char* time_text(uint16_t t);  // 8 characters, "HH:MM:SS"

// --- Channels, users and modules -----------------------------------------------

extern int16_t channel_count;
extern user_record* user_table;     // channel_count records by user number
extern host_module** module_table;  // by state
extern uint16_t* channel_words;     // channel number by user number
extern int16_t current_user;        // user number being served
extern user_record* current_user_record;
extern account_record* current_account;
extern char input_text[];  // the current input line, terminated
extern int16_t input_length;
extern int16_t status_word;

const char* user_id_of(int16_t user_number);
int16_t channel_colour(int16_t colour_word, int16_t options);
void* array_element(host_array* array, int16_t index);  // null outside the array

// --- The routines the module intercepts -----------------------------------------

void _PACCIT();                                         // processes the current user's input line
void _SHOCHL(int16_t a, int16_t b, char c, int16_t d);  // shows a channel's status
}
