// The HTML report's style sheet and script, from writers/html/, and
// Leaflet's, built into the program as NUL-terminated texts.
#ifndef CROSSLINT_HTMLASSETS_H
#define CROSSLINT_HTMLASSETS_H

extern const char REPORT_CSS[];
extern const char REPORT_JS[];
extern const char LEAFLET_CSS[];
extern const char LEAFLET_JS[];

#endif  // CROSSLINT_HTMLASSETS_H
