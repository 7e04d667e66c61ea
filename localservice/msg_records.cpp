/*
 * Converts one message record between protobuf bytes and JSON, writing the wire format by hand.
 * Reading goes through parseFields and a switch on the field number; writing goes through small
 * helpers that drop empty, zero and false values. Nested messages are built inside out: the inner
 * bytes are finished first, because writeBytes puts their length in front. The field numbers in
 * the reading and writing functions have to agree, and a new field needs a place in both. No state
 * is kept between calls.
 */
#include "msg_records.h"

#include "pb_fields.h"

namespace localservice::records {

namespace {

using pb::Field;
using pb::parseFields;

std::string utf8(const QByteArray& bytes) { return bytes.toStdString(); }

void writeKey(QByteArray& out, int number, int wire) {
  // The low three bits hold the wire type and the rest the field number: field 19 with wire type 2
  // gives 19 * 8 + 2 = 154, written as the two bytes 9A 01.
  pb::writeVarint(out, (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(wire));
}

void writeText(QByteArray& out, int number, const Json& value) {
  // A null or a value of another type is skipped just like an empty string, so callers can pass a
  // missing key's null straight in.
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    writeBytes(out, number, QByteArray::fromStdString(value.get<std::string>()));
  }
}

void writeNumber(QByteArray& out, int number, const Json& value) {
  // Fractions and numeric strings are left out, not converted.
  if (value.is_number_integer() && value.get<std::int64_t>() != 0) writeInt(out, number, value.get<std::int64_t>());
}

void writeFlag(QByteArray& out, int number, const Json& value) {
  if (value.is_boolean() && value.get<bool>()) writeInt(out, number, 1);
}

Json offlinePushJson(const QByteArray& bytes) {
  Json info = {{"title", ""},        {"desc", ""},           {"ex", ""},
               {"iOSPushSound", ""}, {"iOSBadgeCount", false}, {"signalInfo", ""}};
  // Bytes that cannot be parsed count as no fields at all, so the result is then the defaults
  // above and not an error.
  for (const Field& f : parseFields(bytes).value_or(QList<Field>())) {
    switch (f.number) {
      case 1: info["title"] = utf8(f.bytes); break;
      case 2: info["desc"] = utf8(f.bytes); break;
      case 3: info["ex"] = utf8(f.bytes); break;
      case 4: info["iOSPushSound"] = utf8(f.bytes); break;
      case 5: info["iOSBadgeCount"] = f.varint != 0; break;
      case 6: info["signalInfo"] = utf8(f.bytes); break;
      default: break;
    }
  }
  return info;
}

QByteArray offlinePushProto(const Json& info) {
  QByteArray out;
  if (!info.is_object()) return out;
  writeText(out, 1, info.value("title", Json()));
  writeText(out, 2, info.value("desc", Json()));
  writeText(out, 3, info.value("ex", Json()));
  writeText(out, 4, info.value("iOSPushSound", Json()));
  writeFlag(out, 5, info.value("iOSBadgeCount", Json()));
  writeText(out, 6, info.value("signalInfo", Json()));
  return out;
}

// map<string, PullMsgs> entries of one container field.
void writePulls(QByteArray& out, int number, const Json& pulls) {
  // A protobuf map is a repeated message with the key in field 1 and the value in field 2, so each
  // conversation becomes one entry under `number`. A missing map arrives as null and writes
  // nothing.
  if (!pulls.is_object()) return;
  for (const auto& [conversationID, pull] : pulls.items()) {
    QByteArray value;
    for (const Json& record : pull.value("Msgs", Json::array())) writeBytes(value, 1, msgDataProto(record));
    writeFlag(value, 2, pull.value("isEnd", Json()));
    writeNumber(value, 3, pull.value("endSeq", Json()));
    QByteArray entry;
    writeBytes(entry, 1, QByteArray::fromStdString(conversationID));
    writeBytes(entry, 2, value);
    writeBytes(out, number, entry);
  }
}

}  // namespace

// Length-delimited form, used for strings, bytes and nested messages alike: field 1 with "abc"
// becomes 0A 03 61 62 63. Empty input is still written, with length 0; leaving it out is up to the
// caller.
void writeBytes(QByteArray& out, int number, const QByteArray& bytes) {
  writeKey(out, number, 2);
  pb::writeVarint(out, static_cast<std::uint64_t>(bytes.size()));
  out.append(bytes);
}

void writeInt(QByteArray& out, int number, std::int64_t value) {
  writeKey(out, number, 0);
  // A negative value becomes a large unsigned one, as protobuf's int64 requires, and takes ten
  // bytes.
  pb::writeVarint(out, static_cast<std::uint64_t>(value));
}

void writeOptions(QByteArray& out, const Options& options) {
  for (const auto& [key, value] : options) {
    QByteArray entry;
    writeBytes(entry, 1, key.toUtf8());
    // Written through writeInt and not writeFlag, which would drop a false value.
    writeInt(entry, 2, value ? 1 : 0);
    writeBytes(out, 19, entry);
  }
}

// Starts with every field at its default and overwrites what the record holds. The sequence comes
// from the argument: fields 14, 17 and 18, which msgDataProto writes for seq, status and isRead,
// are not read here.
Json msgDataJson(const QByteArray& record, std::int64_t seq) {
  Json m = {{"sendID", ""},         {"recvID", ""},          {"groupID", ""},         {"clientMsgID", ""},
            {"serverMsgID", ""},    {"senderPlatformID", 0}, {"senderNickname", ""}, {"senderFaceURL", ""},
            {"sessionType", 0},     {"msgFrom", 0},          {"contentType", 0},      {"content", ""},
            {"seq", seq},           {"sendTime", 0},         {"createTime", 0},       {"status", 2},
            {"isRead", false},      {"options", nullptr},    {"offlinePushInfo", nullptr},
            {"atUserIDList", nullptr}, {"attachedInfo", ""}, {"ex", ""}};
  Json mentions = Json::array();
  Json options = Json::object();
  for (const Field& f : parseFields(record).value_or(QList<Field>())) {
    switch (f.number) {
      case 1: m["sendID"] = utf8(f.bytes); break;
      case 2: m["recvID"] = utf8(f.bytes); break;
      case 3: m["groupID"] = utf8(f.bytes); break;
      case 4: m["clientMsgID"] = utf8(f.bytes); break;
      case 5: m["serverMsgID"] = utf8(f.bytes); break;
      case 6: m["senderPlatformID"] = static_cast<std::int64_t>(f.varint); break;
      case 7: m["senderNickname"] = utf8(f.bytes); break;
      case 8: m["senderFaceURL"] = utf8(f.bytes); break;
      case 9: m["sessionType"] = static_cast<std::int64_t>(f.varint); break;
      case 10: m["msgFrom"] = static_cast<std::int64_t>(f.varint); break;
      case 11: m["contentType"] = static_cast<std::int64_t>(f.varint); break;
      // The content is raw bytes, which a JSON string cannot hold safely unless they are valid
      // UTF-8; msgDataProto decodes the Base64 again.
      case 12: m["content"] = f.bytes.toBase64().toStdString(); break;
      case 15: m["sendTime"] = static_cast<std::int64_t>(f.varint); break;
      case 16: m["createTime"] = static_cast<std::int64_t>(f.varint); break;
      // One map entry per field 19. An entry without a value counts as false, and a repeated key
      // keeps the last value.
      case 19: {
        QString key;
        bool value = false;
        for (const Field& e : parseFields(f.bytes).value_or(QList<Field>())) {
          if (e.number == 1 && e.wire == 2) key = QString::fromUtf8(e.bytes);
          if (e.number == 2) value = e.varint != 0;
        }
        options[key.toStdString()] = value;
        break;
      }
      case 20: m["offlinePushInfo"] = offlinePushJson(f.bytes); break;
      case 21: mentions.push_back(utf8(f.bytes)); break;
      case 22: m["attachedInfo"] = utf8(f.bytes); break;
      case 23: m["ex"] = utf8(f.bytes); break;
      default: break;
    }
  }
  // With no entries the field keeps its null instead of becoming an empty object.
  if (!options.empty()) m["options"] = options;
  if (!mentions.empty()) m["atUserIDList"] = mentions;
  return m;
}

QByteArray msgDataProto(const Json& m) {
  QByteArray out;
  if (!m.is_object()) return out;
  // Gives null for an absent key, which the writers skip, so an incomplete record needs no checks
  // of its own.
  const auto at = [&m](const char* key) { return m.value(key, Json()); };
  writeText(out, 1, at("sendID"));
  writeText(out, 2, at("recvID"));
  writeText(out, 3, at("groupID"));
  writeText(out, 4, at("clientMsgID"));
  writeText(out, 5, at("serverMsgID"));
  writeNumber(out, 6, at("senderPlatformID"));
  writeText(out, 7, at("senderNickname"));
  writeText(out, 8, at("senderFaceURL"));
  writeNumber(out, 9, at("sessionType"));
  writeNumber(out, 10, at("msgFrom"));
  writeNumber(out, 11, at("contentType"));
  const Json content = at("content");
  if (content.is_string() && !content.get_ref<const std::string&>().empty()) {
    writeBytes(out, 12, QByteArray::fromBase64(QByteArray::fromStdString(content.get<std::string>())));
  }
  writeNumber(out, 14, at("seq"));
  writeNumber(out, 15, at("sendTime"));
  writeNumber(out, 16, at("createTime"));
  writeNumber(out, 17, at("status"));
  writeFlag(out, 18, at("isRead"));
  const Json options = at("options");
  if (options.is_object()) {
    Options entries;
    for (const auto& [key, value] : options.items()) {
      // A value that is not a boolean is written as false; the key is kept.
      entries.append({QString::fromStdString(key), value.is_boolean() && value.get<bool>()});
    }
    writeOptions(out, entries);
  }
  const Json push = at("offlinePushInfo");
  if (push.is_object()) writeBytes(out, 20, offlinePushProto(push));
  // Anything but an array, null included, is treated as an empty list.
  for (const Json& user : at("atUserIDList").is_array() ? at("atUserIDList") : Json::array()) {
    if (user.is_string()) writeBytes(out, 21, QByteArray::fromStdString(user.get<std::string>()));
  }
  writeText(out, 22, at("attachedInfo"));
  writeText(out, 23, at("ex"));
  return out;
}

QByteArray pullReplyProto(const Json& reply) {
  QByteArray out;
  writePulls(out, 1, reply.value("msgs", Json()));
  writePulls(out, 2, reply.value("notificationMsgs", Json()));
  return out;
}

QByteArray pushFrame(const QString& conversationID, const QByteArray& record, const std::string& operationID) {
  // Three layers around the record: a list holding it in field 1, a map entry pairing the
  // conversation ID with that list, and the push holding the entry.
  QByteArray list;
  writeBytes(list, 1, record);
  QByteArray entry;
  writeBytes(entry, 1, conversationID.toUtf8());
  writeBytes(entry, 2, list);
  QByteArray push;
  writeBytes(push, conversationID.startsWith(QLatin1String("n_")) ? 2 : 1, entry);
  // The frame itself is JSON and the protobuf travels in "data" as Base64.
  const Json frame = {{"reqIdentifier", 2001}, {"msgIncr", ""}, {"operationID", operationID},
                      {"errCode", 0},          {"errMsg", ""},  {"data", push.toBase64().toStdString()}};
  return QByteArray::fromStdString(frame.dump());
}

}  // namespace localservice::records
