/* Collects the library's log messages during a call, so that the element
 * can post them on the bus in the library's own words. */
#ifndef GST_TALLOWMERE_LIBRARY_LOG_H
#define GST_TALLOWMERE_LIBRARY_LOG_H

#include <glib.h>

#include "tallowmere.h"

G_BEGIN_DECLS

typedef struct {
    gint32 level; /* FUSED_LOG_ERROR or FUSED_LOG_WARNING */
    gchar *text;  /* the message without its line end */
} tm_log_message;

typedef struct {
    GPtrArray *messages; /* of tm_log_message, oldest first */
} tm_log_capture;

void tm_log_capture_init(tm_log_capture *capture);
void tm_log_capture_clear(tm_log_capture *capture); /* forgets the messages */
void tm_log_capture_free(tm_log_capture *capture);

/* A FUSED_LOG_CALLBACK sink that appends to `capture`. */
fused_log_sink tm_log_capture_sink(tm_log_capture *capture);

/* The last message of `level`, or NULL. */
const char *tm_log_capture_last(const tm_log_capture *capture, gint32 level);

G_END_DECLS

#endif
