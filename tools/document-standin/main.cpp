// Runs the document-service stand-in on loopback until interrupted. It
// offers every group one presentation, "Tulvex-deck.pdf" (three pages, each
// a colour of its own and its number in large type, drawn here), the
// minutes of a meeting, "Tulvex-minutes.rtf", which the co-editor edits, and
// the documents members register. Prints "document service: HOST:PORT" once it
// listens, then one line per registration.
#include <cairo-pdf.h>
#include <cairo.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/document-standin/DocumentStandin.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The sample deck: 4:3 pages, a coloured band across the top, "N / 3"
// large in the middle.
std::string sampleDeck() {
  struct Page {
    double r, g, b;
    const char* title;
  };
  const Page pages[] = {
      {0.10, 0.35, 0.80, "Quarterly review"}, {0.15, 0.60, 0.25, "Results"}, {0.90, 0.50, 0.10, "Next steps"}};
  const double width = 720, height = 540;
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &pdf, width, height);
  cairo_t* cr = cairo_create(surface);
  int n = 0;
  for (const Page& p : pages) {
    ++n;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, p.r, p.g, p.b);
    cairo_rectangle(cr, 0, 0, width, 160);
    cairo_fill(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_font_size(cr, 44);
    cairo_move_to(cr, 40, 100);
    cairo_show_text(cr, p.title);
    cairo_set_source_rgb(cr, p.r, p.g, p.b);
    cairo_set_font_size(cr, 160);
    std::string number = std::to_string(n) + " / 3";
    cairo_text_extents_t e;
    cairo_text_extents(cr, number.c_str(), &e);
    cairo_move_to(cr, (width - e.width) / 2 - e.x_bearing, 400);
    cairo_show_text(cr, number.c_str());
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pdf;
}

// Minutes of a meeting, a document the service's co-editor edits (a row
// that opens in the document view, not the presentation viewer).
std::string minutes() {
  return "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\fs28 {\\b Quarterly review: minutes}\\par\n"
         "Present: Alice Archer, Bob Baker.\\par\n"
         "Next steps: the deck goes to the board on Friday.\\par\n}\n";
}

}  // namespace

int main() {
  standin::DocumentStandin server;
  if (!server.start()) {
    std::fprintf(stderr, "document_standin: cannot listen on loopback\n");
    return 1;
  }
  server.offer("Tulvex-deck.pdf", sampleDeck(), "application/pdf", "Tulvex");
  server.offer("Tulvex-minutes.rtf", minutes(), "application/rtf", "Tulvex", true);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("document service: %s\n", server.address().c_str());
  std::fflush(stdout);
  size_t shown = 0;
  while (!stopRequested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto registrations = server.registrations();
    for (; shown < registrations.size(); ++shown) std::printf("registration: %s\n", registrations[shown].body.c_str());
    std::fflush(stdout);
  }
  return 0;
}
