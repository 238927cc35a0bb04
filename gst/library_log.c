/* A FUSED_LOG_CALLBACK sink that keeps the messages for the element. */
#include "library_log.h"

#include <string.h>

/* Copies each message the library passes to the callback into a pointer array, whose free function
   releases text and record together. The sink carries the capture's address as user_data, so the
   capture must stay in place while the sink is in use. Init has to run before the first message,
   since the callback appends without a check. */
static void message_free(gpointer data) {
    tm_log_message *message = data;
    g_free(message->text);
    g_free(message);
}

static void capture_message(int32_t level, const char *text, void *user_data) {
    tm_log_capture *capture = user_data;
    tm_log_message *message = g_new0(tm_log_message, 1);
    message->level = level;
    message->text = g_strdup(text ? text : "");
    /* Messages end in a line break (all but one); a bus message does not. */
    size_t length = strlen(message->text);
    while (length > 0 && (message->text[length - 1] == '\n' || message->text[length - 1] == '\r'))
        message->text[--length] = '\0';
    g_ptr_array_add(capture->messages, message);
}

void tm_log_capture_init(tm_log_capture *capture) {
    capture->messages = g_ptr_array_new_with_free_func(message_free);
}

void tm_log_capture_clear(tm_log_capture *capture) {
    g_ptr_array_set_size(capture->messages, 0);
}

void tm_log_capture_free(tm_log_capture *capture) {
    if (capture->messages) g_ptr_array_unref(capture->messages);
    capture->messages = NULL;
}

fused_log_sink tm_log_capture_sink(tm_log_capture *capture) {
    fused_log_sink sink;
    memset(&sink, 0, sizeof sink);
    sink.mode = FUSED_LOG_CALLBACK;
    sink.callback = capture_message;
    sink.user_data = capture;
    return sink;
}

/* Walks back from the newest entry; i stops at 1 because an unsigned index cannot fall below zero.
   The returned text belongs to the capture and ends with its next clear or free. */
const char *tm_log_capture_last(const tm_log_capture *capture, gint32 level) {
    for (guint i = capture->messages->len; i > 0; --i) {
        const tm_log_message *message = g_ptr_array_index(capture->messages, i - 1);
        if (message->level == level) return message->text;
    }
    return NULL;
}
