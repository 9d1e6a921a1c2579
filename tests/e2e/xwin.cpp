// Looks at and handles the top-level windows of an X display the way a user (or a window
// manager) would, for tests that run without one:
//   xwin list                  one line per mapped window: id x y width height title
//   xwin close TITLE           asks every window with that title to close (WM_DELETE_WINDOW)
//   xwin move TITLE X Y        moves every window with that title
//   xwin click X Y             a left click at that screen position
//   xwin key KEY...            presses and releases each key, e.g. Down Return ctrl+q
//   xwin icons TITLE           the sizes of the window's icons (_NET_WM_ICON), e.g. 32x32 128x128
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TopLevel {
  Window id;
  std::string title;
  int x, y;
  unsigned width, height;
};

std::string title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// A window can close between the listing and the look at it (a dialog the test just closed): the
// request about it fails with BadWindow, which Xlib's default handler turns into an exit. Such a
// window is skipped instead; any other error still ends the program.
int skip_vanished_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  char text[256];
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, error->request_code);
  std::exit(1);
}

std::vector<TopLevel> mapped_windows(Display* display) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  std::vector<TopLevel> out;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    std::string title = title_of(display, children[i]);
    if (title.empty()) continue;
    out.push_back({children[i], title, attrs.x, attrs.y, static_cast<unsigned>(attrs.width),
                   static_cast<unsigned>(attrs.height)});
  }
  if (children) XFree(children);
  return out;
}

// _NET_WM_ICON is a list of icons, each its width, its height and then its pixels.
void print_icon_sizes(Display* display, Window window) {
  Atom net_icon = XInternAtom(display, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string sizes;
  if (XGetWindowProperty(display, window, net_icon, 0, 1 << 24, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 arrives as longs
    for (unsigned long i = 0; i + 2 <= count;) {
      unsigned long width = values[i], height = values[i + 1];
      if (!sizes.empty()) sizes += ' ';
      sizes += std::to_string(width) + "x" + std::to_string(height);
      i += 2 + width * height;
    }
    XFree(data);
  }
  std::printf("%s\n", sizes.c_str());
}

void click(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  usleep(50000);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

// "ctrl+shift+q": modifiers down, the key down and up, modifiers up.
bool key(Display* display, const std::string& combo) {
  std::vector<KeyCode> codes;
  size_t start = 0;
  while (start <= combo.size()) {
    size_t plus = combo.find('+', start);
    std::string name = combo.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (name == "ctrl") name = "Control_L";
    if (name == "shift") name = "Shift_L";
    if (name == "alt") name = "Alt_L";
    KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) return false;
    codes.push_back(XKeysymToKeycode(display, sym));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
  XSync(display, False);
  usleep(100000);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: xwin list | close TITLE | move TITLE X Y | click X Y | key KEY... | icons TITLE\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("xwin: cannot open display\n", stderr);
    return 1;
  }
  XSetErrorHandler(skip_vanished_windows);
  const std::string command = argv[1];
  if (command == "click" && argc == 4) {
    click(display, std::atoi(argv[2]), std::atoi(argv[3]));
    XCloseDisplay(display);
    return 0;
  }
  if (command == "key") {
    for (int i = 2; i < argc; ++i) {
      if (!key(display, argv[i])) {
        std::fprintf(stderr, "xwin: unknown key %s\n", argv[i]);
        return 1;
      }
    }
    XCloseDisplay(display);
    return 0;
  }
  int matched = 0;
  for (const auto& w : mapped_windows(display)) {
    if (command == "list") {
      std::printf("%lu %d %d %u %u %s\n", w.id, w.x, w.y, w.width, w.height, w.title.c_str());
      continue;
    }
    if (argc < 3 || w.title != argv[2]) continue;
    ++matched;
    if (command == "close") {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = w.id;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, w.id, False, NoEventMask, &event);
    } else if (command == "icons") {
      print_icon_sizes(display, w.id);
    } else if (command == "move" && argc == 5) {
      XMoveWindow(display, w.id, std::atoi(argv[3]), std::atoi(argv[4]));
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  if (command != "list" && matched == 0) {
    std::fprintf(stderr, "xwin: no window titled %s\n", argc > 2 ? argv[2] : "");
    return 1;
  }
  return 0;
}
