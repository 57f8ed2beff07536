// The display's colours through GDI: the program palette object, pictures
// drawn from their BITMAPINFO (masked when transparent), printed, tiled as a
// document background, copied to the clipboard and set as wallpaper.
#pragma once
#include <windows.h>

#include "images/colour.h"

struct WindowContext;
struct Rect32;

// Start-up and shutdown slots: classify the screen and, on palette
// displays, create the program palette; delete it.
bool palette_init();
void palette_free();
void display_init();
void display_release();
// Draws as if the screen were of this kind from now on (tests, and the
// palette and sixteen-colour paths on a true-colour screen).
void display_set_kind(DisplayKind kind);
// The program palette, null off palette displays.
HPALETTE program_palette();

// On palette displays selects (foreground) and realizes the program palette
// into dc; false when realizing failed. Does nothing elsewhere.
bool palette_select(HDC dc);
// WM_SYSCOLORCHANGE: entries 216 and 217 anew from the settings, or the
// device info of every cached picture that shows the setting colours.
void palette_refresh_colours();

// Draws source rows sy .. sy + sh (from the picture's top) and columns
// sx .. sx + sw stretched into (left, top, right, bottom) shrunk by inset,
// in document coordinates (the window's scroll offsets are subtracted when
// w is given). transparent >= 0 with a 256-entry table draws through a mask
// over what lies behind. Returns the height drawn.
int draw_picture(WindowContext* w, HDC dc, int left, int top, int right, int bottom, int inset,
                 int sx, int sy, int sw, int sh, const uint8_t* bits, const DeviceInfo* info,
                 int usage, DWORD rop, int transparent);
// The drawing code's hook: rows [row_first, row_end) 1:1 at dest (device
// coordinates), or the whole picture stretched to dest for a printer.
void draw_picture_hook(void* dc, const ImageRecord* image, const Rect32* dest, int32_t row_first,
                       int32_t row_end, int stretch);
void realize_palette_hook(void* dc);

// For a printer: RGB colours, transparency white.
void print_picture(HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh,
                   const ImageRecord* r);
// Tiles the document's BACKGROUND picture over the area (document
// coordinates); each copy lands at (x - scroll_x, y - scroll_y).
void draw_background(WindowContext* w, HDC dc, int left, int top, int right, int bottom,
                     int scroll_x, int scroll_y);

// "Copy Image". false when the clipboard or the bitmap could not be had.
bool picture_to_clipboard(WindowContext* w, const ImageRecord* r);
// "Set Image As Wallpaper": a "gtrwall" temporary BMP in the Windows
// directory, then the desktop wallpaper. false (wallpaper unchanged) when
// the file could not be written.
bool set_wallpaper(WindowContext* w, const ImageRecord* r);
