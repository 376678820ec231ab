// The X11 window system for windows that live inside another program's window: each
// is an X child window of the host's window (given by its id) at the window's
// rectangle, on the library's own connection, and shows the window's pixels with
// PutImage. The connection is XCB's rather than Xlib's: an error comes back with the
// request that caused it, where Xlib hands it to one handler for the whole process
// (the default one ends the process; one of ours would displace the host toolkit's).
// A window the host destroys takes ours with it, so later requests may fail; they are
// harmless. Every call here runs on the host thread.
#include "platform/DisplayBackend.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply: a wait for an answer with a bound

#include <poll.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Clock.h"

namespace platform {

namespace {

// The bound of one round trip to the X server.
constexpr uint32_t kAnswerWaitMs = 5000;
// The window's pixels are 0x00RRGGBB words in this machine's byte order: a 24-bit
// TrueColor visual with these masks, at 32 bits a pixel, shows them as they are.
constexpr uint32_t kRedMask = 0xFF0000u, kGreenMask = 0x00FF00u, kBlueMask = 0x0000FFu;
constexpr uint8_t kDepth = 24;
// What an X protocol request of PutImage carries before its pixels.
constexpr uint32_t kPutImageHeaderBytes = 24;

struct X11Window {
    xcb_window_t id = 0;
    xcb_gcontext_t gc = 0;
    bool gone = false; // destroyed by the X server together with the host's window
};

struct X11State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_visualid_t visual = 0;
    xcb_colormap_t colormap = 0;
    // The most pixel bytes one PutImage may carry without the big-requests extension.
    uint32_t maxPutBytes = 0;
    std::vector<X11Window*> windows; // to find the window an event is for
};

X11State* Self(DisplayBackendState* state) { return reinterpret_cast<X11State*>(state); }
X11Window* Self(NativeWindow* native) { return reinterpret_cast<X11Window*>(native); }
NativeWindow* Opaque(X11Window* window) { return reinterpret_cast<NativeWindow*>(window); }

// Waits, within the bound, for the answer (reply or error) to request `sequence`;
// false when none came, and the answer is then dropped when it comes.
bool WaitForAnswer(xcb_connection_t* c, unsigned int sequence, void** reply, xcb_generic_error_t** error)
{
    *reply = nullptr;
    *error = nullptr;
    xcb_flush(c);
    const uint32_t start = TickCount();
    while (!xcb_connection_has_error(c)) {
        if (xcb_poll_for_reply(c, sequence, reply, error))
            return true;
        const uint32_t waited = TicksSince(start);
        if (waited >= kAnswerWaitMs)
            break;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&p, 1, static_cast<int>(kAnswerWaitMs - waited));
    }
    xcb_discard_reply(c, sequence);
    return false;
}

// The visual that shows the pixels as they are: the root's when it fits, else any.
xcb_visualid_t FindTrueColorVisual(const xcb_screen_t* screen)
{
    xcb_visualid_t found = 0;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != kDepth)
            continue;
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            const xcb_visualtype_t* t = v.data;
            if (t->_class != XCB_VISUAL_CLASS_TRUE_COLOR || t->red_mask != kRedMask || t->green_mask != kGreenMask ||
                t->blue_mask != kBlueMask)
                continue;
            if (t->visual_id == screen->root_visual)
                return t->visual_id;
            if (found == 0)
                found = t->visual_id;
        }
    }
    return found;
}

// Whether 24-bit images travel as 32-bit pixels in this machine's byte order.
bool ImagesMatchOurPixels(const xcb_setup_t* setup)
{
    const uint8_t ours =
        std::endian::native == std::endian::little ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST;
    if (setup->image_byte_order != ours)
        return false;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == kDepth)
            return f.data->bits_per_pixel == 32 && f.data->scanline_pad <= 32;
    }
    return false;
}

int X11Open(const DisplayConfig&, DisplayBackendState** state, Rect* desktop)
{
    *state = nullptr;
    *desktop = Rect{};
    int screenNumber = 0;
    // The display the host's own windows are on: $DISPLAY.
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return kDisplayNoDisplay;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return kDisplayNoDisplay;
    }
    const xcb_screen_t* screen = it.data;
    // Checked once here: on a display that cannot show the pixels as they are, no
    // window is made at all.
    const xcb_visualid_t visual = FindTrueColorVisual(screen);
    if (visual == 0 || !ImagesMatchOurPixels(setup)) {
        xcb_disconnect(c);
        return kDisplayUnsupported;
    }
    auto* s = new (std::nothrow) X11State;
    if (!s) {
        xcb_disconnect(c);
        return kDisplayFailed;
    }
    s->connection = c;
    s->root = screen->root;
    s->visual = visual;
    s->maxPutBytes = uint32_t{setup->maximum_request_length} * 4 - kPutImageHeaderBytes;
    // Our windows carry their own colormap, so that they need nothing of the visual
    // of the host's window.
    s->colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, s->colormap, s->root, visual);
    xcb_flush(c);
    *desktop = Rect{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    *state = reinterpret_cast<DisplayBackendState*>(s);
    return kDisplayOk;
}

void X11Close(DisplayBackendState* state)
{
    X11State* s = Self(state);
    if (!s)
        return;
    for (X11Window* w : s->windows)
        delete w; // the screen destroys its windows first; this is only a safety net
    xcb_free_colormap(s->connection, s->colormap);
    xcb_disconnect(s->connection); // flushes, and the server frees what is left
    delete s;
}

X11Window* FindWindow(X11State* s, xcb_window_t id)
{
    for (X11Window* w : s->windows) {
        if (w->id == id)
            return w;
    }
    return nullptr;
}

int16_t Coordinate(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }
uint16_t Side(int32_t v) { return static_cast<uint16_t>(std::clamp<int32_t>(v, 1, INT16_MAX)); }

// A window of ours inside `parent`: made, mapped, and known to exist before this
// returns (a round trip tells whether the parent was there).
int MakeWindow(X11State* s, xcb_window_t parent, const char* title, const Rect& rect, NativeWindow** native,
               Rect* placed)
{
    *native = nullptr;
    xcb_connection_t* c = s->connection;
    if (xcb_connection_has_error(c))
        return kDisplayFailed;
    auto* w = new (std::nothrow) X11Window;
    if (!w)
        return kDisplayFailed;
    try {
        s->windows.push_back(w);
    } catch (const std::bad_alloc&) {
        delete w;
        return kDisplayFailed;
    }
    w->id = xcb_generate_id(c);
    w->gc = xcb_generate_id(c);
    // Values in the order of their mask bits. Black until the first picture; our own
    // pixels come back after every exposure.
    const uint32_t values[] = {0, 0, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY, s->colormap};
    const xcb_void_cookie_t made = xcb_create_window_checked(
        c, kDepth, w->id, parent, Coordinate(rect.left), Coordinate(rect.top), Side(rect.Width()), Side(rect.Height()),
        0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->visual,
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    if (title && *title)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w->id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(std::strlen(title)), title);
    xcb_create_gc(c, w->gc, w->id, 0, nullptr);
    xcb_map_window(c, w->id);
    // Once the answer to a later request is in, so is any error of the creation.
    const xcb_get_geometry_cookie_t probe = xcb_get_geometry(c, w->id);
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const bool answered = WaitForAnswer(c, probe.sequence, &reply, &error);
    std::free(reply);
    std::free(error);
    void* none = nullptr;
    xcb_generic_error_t* refused = nullptr;
    if (!answered || !xcb_poll_for_reply(c, made.sequence, &none, &refused)) {
        xcb_discard_reply(c, made.sequence);
    } else if (!refused) {
        *native = Opaque(w);
        *placed = MakeRect(Coordinate(rect.left), Coordinate(rect.top), rect.Width(), rect.Height());
        return kDisplayOk;
    }
    std::free(none);
    const bool badParent = refused != nullptr;
    std::free(refused);
    xcb_free_gc(c, w->gc);
    xcb_destroy_window(c, w->id);
    xcb_flush(c);
    s->windows.pop_back();
    delete w;
    return badParent ? kDisplayInvalid : kDisplayFailed;
}

int X11CreateWindow(DisplayBackendState* state, const char* title, const Rect& rect, NativeWindow** native,
                    Rect* placed)
{
    return MakeWindow(Self(state), Self(state)->root, title, rect, native, placed);
}

int X11CreateChildWindow(DisplayBackendState* state, uint64_t parent, const Rect& rect, NativeWindow** native,
                         Rect* placed)
{
    *native = nullptr;
    // X window ids have 29 bits; 0 is no window at all.
    if (parent == 0 || parent > 0x1FFFFFFFu)
        return kDisplayInvalid;
    return MakeWindow(Self(state), static_cast<xcb_window_t>(parent), nullptr, rect, native, placed);
}

void X11DestroyWindow(DisplayBackendState* state, NativeWindow* native)
{
    X11State* s = Self(state);
    X11Window* w = Self(native);
    if (!s || !w)
        return;
    xcb_free_gc(s->connection, w->gc);
    if (!w->gone)
        xcb_destroy_window(s->connection, w->id);
    xcb_flush(s->connection);
    std::erase(s->windows, w);
    delete w;
}

void X11PlaceWindow(DisplayBackendState* state, NativeWindow* native, const Rect& rect)
{
    X11State* s = Self(state);
    X11Window* w = Self(native);
    if (!w || w->gone)
        return;
    const uint32_t values[] = {static_cast<uint32_t>(int32_t{Coordinate(rect.left)}),
                               static_cast<uint32_t>(int32_t{Coordinate(rect.top)}), Side(rect.Width()),
                               Side(rect.Height())};
    xcb_configure_window(s->connection, w->id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(s->connection);
}

int X11Present(DisplayBackendState* state, NativeWindow* native, const uint32_t* pixels, int32_t width, int32_t height)
{
    X11State* s = Self(state);
    X11Window* w = Self(native);
    if (!w)
        return kDisplayFailed;
    if (w->gone || width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX)
        return kDisplayOk; // nothing that could be shown
    xcb_connection_t* c = s->connection;
    // Sent straight from the window's pixels, in bands of whole rows that each fit
    // one request.
    const uint32_t rowBytes = static_cast<uint32_t>(width) * 4;
    const int32_t band = static_cast<int32_t>(std::max<uint32_t>(1, s->maxPutBytes / rowBytes));
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
    for (int32_t y = 0; y < height; y += band) {
        const int32_t rows = std::min(band, height - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w->id, w->gc, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0, kDepth,
                      rowBytes * static_cast<uint32_t>(rows), bytes + static_cast<size_t>(y) * rowBytes);
    }
    xcb_flush(c);
    return xcb_connection_has_error(c) ? kDisplayFailed : kDisplayOk;
}

bool X11PumpEvents(DisplayBackendState* state, const DisplayEvents& events)
{
    X11State* s = Self(state);
    while (xcb_generic_event_t* e = xcb_poll_for_event(s->connection)) {
        switch (e->response_type & 0x7F) {
        case XCB_EXPOSE: {
            const auto* exposed = reinterpret_cast<const xcb_expose_event_t*>(e);
            // The last of a series stands for all of them: the whole window is shown again.
            if (exposed->count == 0) {
                if (X11Window* w = FindWindow(s, exposed->window))
                    events.exposed(events.context, Opaque(w));
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
            if (X11Window* w = FindWindow(s, destroyed->window))
                w->gone = true;
            break;
        }
        default:
            // Errors of requests to windows that went with the host's window, and the
            // notices of our own moves: nothing to do.
            break;
        }
        std::free(e);
    }
    // Quitting is the host's own business.
    return true;
}

uint64_t X11NativeId(DisplayBackendState*, NativeWindow* native)
{
    X11Window* w = Self(native);
    return w ? w->id : 0;
}

bool X11Sync(DisplayBackendState* state)
{
    xcb_connection_t* c = Self(state)->connection;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const bool answered = WaitForAnswer(c, xcb_get_input_focus(c).sequence, &reply, &error);
    std::free(reply);
    std::free(error);
    return answered;
}

} // namespace

const DisplayBackendOps kX11DisplayBackend = {
    .name = "x11",
    .kind = DisplayKind::Auto, // never a screen's own backend
    .open = X11Open,
    .close = X11Close,
    .createWindow = X11CreateWindow,
    .destroyWindow = X11DestroyWindow,
    .placeWindow = X11PlaceWindow,
    .present = X11Present,
    .pumpEvents = X11PumpEvents,
    .nativeId = X11NativeId,
    .createChildWindow = X11CreateChildWindow,
    .sync = X11Sync,
};

} // namespace platform
