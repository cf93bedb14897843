// What the module takes from the host program MAJORBBS: its services and its
// data on channels, users and modules. The emulated host implements these; the
// module sees nothing else of it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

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
  const char* image_file;  // 4000-byte cell image: the screen's starting content
  uint16_t buffer_size;    // 4000
  uint16_t hot_key;        // BIOS key code that brings the screen up
  uint16_t reserved_8;
  uint16_t reserved_10;
  routine activate;
  key_routine key;
  routine refresh;
  uint16_t flags_24[10];  // the words of bytes 24-43 of the host's record
  uint16_t last_column;   // 79
  uint16_t last_row;      // 24
  uint16_t reserved_48[4];
};

// One channel's record in the user table: 41 bytes.
#pragma pack(push, 1)
struct user_record {
  int16_t class_word;  // 0 vacant, 1 logging on, 3 signing up, else on line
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
uint8_t* console_screen_cells(int16_t handle);  // 4000 bytes, 160 a row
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
