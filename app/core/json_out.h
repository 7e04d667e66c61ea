#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <QString>
#include <QStringEncoder>

// Writes compact JSON objects straight into UTF-8 text, byte for byte as
// `json_read::dump` writes the same object, without building a document
// first: the gateway writes one for every message it sends.
class JsonOut {
 public:
  JsonOut() { out_.reserve(256); }

  void open() {
    out_ += '{';
    first_ = true;
  }
  void close() {
    out_ += '}';
    first_ = false;
  }
  // Starts a member whose value the caller writes next (e.g. `open`).
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  // A member name that may need escaping.
  void keyText(const QString& name) {
    if (!first_) out_ += ',';
    first_ = false;
    string(name);
    out_ += ':';
  }
  void text(std::string_view name, const QString& value) {
    key(name);
    string(value);
  }
  void ascii(std::string_view name, std::string_view value) {
    key(name);
    out_ += '"';
    out_ += value;
    out_ += '"';
  }
  void number(std::string_view name, qint64 value) {
    key(name);
    out_ += std::to_string(value);
  }
  // A value that is JSON text already.
  void raw(std::string_view name, std::string_view json) {
    key(name);
    out_ += json;
  }
  void string(const QString& value) {
    out_ += '"';
    const QChar* data = value.constData();
    const qsizetype size = value.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < size; ++i) {
      const char16_t c = data[i].unicode();
      if (c >= 0x20 && c != u'"' && c != u'\\') continue;
      appendUtf8(QStringView(data + run, i - run));
      run = i + 1;
      switch (c) {
        case u'"': out_ += "\\\""; break;
        case u'\\': out_ += "\\\\"; break;
        case u'\b': out_ += "\\b"; break;
        case u'\f': out_ += "\\f"; break;
        case u'\n': out_ += "\\n"; break;
        case u'\r': out_ += "\\r"; break;
        case u'\t': out_ += "\\t"; break;
        default: {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out_ += escaped;
        }
      }
    }
    appendUtf8(QStringView(data + run, size - run));
    out_ += '"';
  }

  std::string take() { return std::move(out_); }

 private:
  // Escapes split runs only at ASCII characters, so a surrogate pair always
  // reaches the encoder whole.
  void appendUtf8(QStringView run) {
    if (run.isEmpty()) return;
    const std::size_t at = out_.size();
    out_.resize(at + static_cast<std::size_t>(encoder_.requiredSpace(run.size())));
    char* end = encoder_.appendToBuffer(out_.data() + at, run);
    out_.resize(static_cast<std::size_t>(end - out_.data()));
  }

  std::string out_;
  bool first_ = true;
  QStringEncoder encoder_{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
};
