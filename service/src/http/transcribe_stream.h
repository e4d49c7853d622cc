// /api/transcribe-stream: one take sent while it is spoken, over a WebSocket.
//
// The client's first message is text, {"type":"start","token":"…","language":"en",
// "vocabulary":["…"]} (the word list is optional, as on /api/transcribe)
// (a browser cannot set headers on a WebSocket, and a token never goes in a
// URL). Then binary messages of 16 kHz 16-bit little-endian mono samples, and
// finally the text {"type":"end"}, answered by {"type":"final","text":"…"} on
// the same connection; {"type":"discard"} drops the take instead. The service
// says {"type":"ready"} once a decoder holds the take (the client need not wait
// for it: what it sends meanwhile is decoded in order). While the take
// runs the service sends {"type":"partial","text":"…"} when its best guess
// changes, at most every k_partial_interval.
//
// Anything else ends the stream with a close code and a reason that says why:
// 1008 for a bad token, garbage or audio after the end; 1009 for a take past
// the recording limit; 1013 when every decoder stays busy; 1011 when the engine
// fails or cannot stream. The decoder the take held is free again the moment
// its stream ends, however it ends.
#pragma once

#include "core/auth.h"
#include "core/config.h"
#include "engines/speech_to_text.h"
#include "storage/store.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace voxlet::service::http {

inline constexpr const char* k_transcribe_stream_path = "/api/transcribe-stream";
// Often enough that the words follow the voice, rarely enough that asking the
// decoder for its best path costs little next to decoding.
inline constexpr auto k_partial_interval = std::chrono::milliseconds(300);
// A message holds a small piece of a take; a quarter of a second at 16 kHz is
// 8 KB, so this leaves room for clients that send less often.
inline constexpr std::size_t k_max_stream_message_bytes = std::size_t{256} * 1024;
// The word list's limits are those of /api/transcribe's form.
inline constexpr std::size_t k_max_stream_words = 5000;
inline constexpr std::size_t k_max_stream_word_bytes = 200;

struct StreamParts {
    SpeechToText& stt;
    // The user's recent final texts, which the recogniser learns the user's words from.
    Store& store;
    const Authenticator& auth;
    const Config& config;
    // Decoding blocks, so it runs here, never on the threads that read sockets.
    boost::asio::thread_pool& workers;
    boost::asio::io_context& io;
    const std::atomic<bool>& stopping;
};

// Takes over a connection whose request asked to upgrade to a WebSocket on
// k_transcribe_stream_path and already passed the origin and host checks.
// `slot` is the connection's place under the server's caps, held until the
// stream ends.
void accept_transcribe_stream(const StreamParts& parts, boost::beast::tcp_stream stream,
    boost::beast::http::request<boost::beast::http::empty_body> request, std::shared_ptr<void> slot);

}  // namespace voxlet::service::http
