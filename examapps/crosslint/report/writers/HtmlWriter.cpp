#include "report/writers/HtmlWriter.h"

#include "report/writers/HtmlAssets.h"

namespace {

SvgMap::Options embedded(SvgMap::Options o) {
  o.standalone = false;
  return o;
}

// A legend sample of a kind's marker, in a small SVG of its own.
void putSwatch(MarkupOut& out, const char* kind) {
  const MarkerStyle& style = markerStyle(kind);
  out.put("<svg class=\"sw\" viewBox=\"0 0 24 12\"><path data-sw=\"");
  out.put(kind);
  switch (style.shape) {
    case MarkerStyle::CROSS:
      out.put("\" d=\"M12 6m-5-5l10 10m0-10l-10 10");
      break;
    case MarkerStyle::DOT:
      out.put("\" d=\"M12 6h0");
      break;
    case MarkerStyle::STROKE:
    default:
      out.put("\" d=\"M3 6h18");
  }
  out.put("\"/></svg>");
}

}  // namespace

HtmlWriter::HtmlWriter(FILE* out, SvgMap::Options options)
    : markup(out), map(markup, embedded(options)) {}

std::unique_ptr<RecordWriter> HtmlWriter::make(FILE* out) {
  return std::unique_ptr<RecordWriter>(new HtmlWriter(out, SvgMap::Options()));
}

int HtmlWriter::begin(const RunInfo& run) {
  markup.put(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n<title>crosslint: ");
  markup.putEscaped(run.sourceName != nullptr ? run.sourceName : "");
  markup.put("</title>\n<style>\n");
  markup.put(REPORT_CSS);
  writeMapCss(markup);
  markup.put(
      "</style>\n</head>\n<body>\n<div id=\"app\">\n<div id=\"mapbox\">\n");
  map.begin(run);
  return markup.flush();
}

int HtmlWriter::record(const RecordView& r) {
  map.record(r);
  return markup.hasFailed() ? -1 : 0;
}

void HtmlWriter::writeSidePanel() {
  const MapFrame& f = map.frame();
  markup.put("<div id=\"side\">\n<div id=\"legend\">\n<h1>");
  markup.putEscaped(map.sourceName());
  markup.put("</h1>\n<p>");
  markup.putInt(map.numSegments());
  markup.put(" segments, extent ");
  if (f.empty)
    markup.put("none");
  else
    f.putExtent(markup);
  markup.put("</p>\n");
  if (map.rastered())
    markup.put(
        "<p>The background shows the density of the segments; every record "
        "has its own marker.</p>\n");
  markup.put("<ul id=\"kinds\">\n");
  int64_t total = 0;
  for (int i = 0; i < map.numKinds(); ++i) {
    const int k = map.shownKind(i);
    const char* kind = kindName((RecordKind)k);
    total += map.count(k);
    markup.put("<li><label><input type=\"checkbox\" checked data-kind=\"");
    markup.put(kind);
    markup.put("\"> ");
    putSwatch(markup, kind);
    markup.put(' ');
    markup.put(kind);
    markup.put(" <span class=\"count\">");
    markup.putInt(map.count(k));
    markup.put("</span></label></li>\n");
  }
  markup.put("</ul>\n</div>\n<div id=\"table\">\n");
  markup.put(
      "<div class=\"row head\"><span>#</span><span>kind</span>"
      "<span>segments</span><span>location</span></div>\n");
  if (total == 0) markup.put("<div id=\"empty\">No singularity found.</div>\n");
  markup.put(
      "<div id=\"scroller\"><div id=\"spacer\"></div><div id=\"rows\"></div>"
      "</div>\n</div>\n</div>\n");
}

int HtmlWriter::end() {
  map.end();
  markup.put(
      "<div id=\"controls\">"
      "<button id=\"zoom-in\" type=\"button\" title=\"Zoom in\">+</button>"
      "<button id=\"zoom-out\" type=\"button\" title=\"Zoom out\">&#8722;"
      "</button>"
      "<button id=\"zoom-home\" type=\"button\" title=\"Whole map\">&#8962;"
      "</button></div>\n</div>\n");
  writeSidePanel();
  markup.put("</div>\n<script>\n");
  markup.put(REPORT_JS);
  markup.put("</script>\n</body>\n</html>\n");
  return markup.flush();
}
