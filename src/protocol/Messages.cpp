/*
 * Turns the protocol's requests and replies into CBOR maps and back, with no state kept between
 * calls. Encoding starts from requestHead or replyHead and adds the message's own fields. Decoding
 * wraps the map in a MapReader, which checks the fields it reads and throws RemoteError at the
 * first problem. A Side sets the error code and wording, so the same helpers serve requests
 * (bad-request) and replies (bad-reply), while a value that cannot be encoded is reported as
 * internal. The decoders of successful replies pass through readOkReply before they read their own
 * fields.
 */
#include "Messages.h"

#include "ErrorCodes.h"
#include "MessageParts.h"
#include "data/ValueKind.h"

#include <QCborArray>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace cotacao::protocol {

namespace {

using data::Change;
using data::ChangeResult;
using data::FieldDef;
using data::FieldType;

// Kept as qint64 so that a 64-bit CBOR integer is compared before it is narrowed: 2147483647
// passes, 2147483648 does not.
constexpr qint64 kIntMin = std::numeric_limits<qint32>::min();
constexpr qint64 kIntMax = std::numeric_limits<qint32>::max();

QString latin(const char *text)
{
    return QString::fromLatin1(text);
}

// What is being decoded decides the code and the wording of a type error.
struct Side
{
    // Points at one of the ErrorCode literals, so nothing owns or frees it.
    const char *code;
    QString prefix;
};

Side requestSide()
{
    return {ErrorCode::BadRequest, QStringLiteral("Requisição inválida: ")};
}

Side replySide()
{
    return {ErrorCode::BadReply, QStringLiteral("Resposta inválida do servidor: ")};
}

// Being noreturn, it can close a function or a switch case with no return after it.
[[noreturn]] void failDecode(const Side &side, const QString &what)
{
    throw RemoteError(latin(side.code), side.prefix + what);
}

// The value came from this side, not from the peer, hence the code internal rather than one of the
// Side codes.
[[noreturn]] void failEncode(const QString &what)
{
    throw RemoteError(latin(ErrorCode::Internal), QStringLiteral("Erro interno ao montar a mensagem: ") + what);
}

// Reads the fields of one map with strict type checks; `where` names the map in messages.
class MapReader final
{
public:
    MapReader(const QCborMap &map, const Side &side, QString where = {})
        : m_map(map)
        , m_side(side)
        , m_where(std::move(where))
    {
    }

    // For "list[index]": spelled out only when a message needs it (a request may hold
    // thousands of changes).
    MapReader(const QCborMap &map, const Side &side, const char *list, qsizetype index)
        : m_map(map)
        , m_side(side)
        , m_list(list)
        , m_index(index)
    {
    }

    // A key present with a null value counts as present. An optional field sent as null therefore
    // fails its type check instead of being taken as absent.
    bool has(const char *key) const { return m_map.contains(QLatin1StringView(key)); }
    // Gives an undefined value for an absent key; required() tests has() first so that "missing"
    // and "wrong type" get different messages.
    QCborValue raw(const char *key) const { return m_map.value(QLatin1StringView(key)); }

    QString text(const char *key) const
    {
        const QCborValue v = required(key);
        if (!v.isString())
            fail(key, QStringLiteral("deve ser texto"));
        return v.toString();
    }

    // Keeps an absent field (nullopt) apart from one sent as empty text.
    std::optional<QString> optionalText(const char *key) const
    {
        if (!has(key))
            return std::nullopt;
        return text(key);
    }

    QString nonEmptyText(const char *key) const
    {
        QString value = text(key);
        if (value.isEmpty())
            fail(key, QStringLiteral("não pode ser vazio"));
        return value;
    }

    // Both bounds are inclusive. Callers cast the result to int, so they must pass bounds within
    // 32 bits. A CBOR double is refused even when it is whole, such as 3.0.
    qint64 integer(const char *key, qint64 min, qint64 max) const
    {
        const QCborValue v = required(key);
        if (!v.isInteger())
            fail(key, QStringLiteral("deve ser um número inteiro"));
        const qint64 value = v.toInteger();
        if (value < min || value > max)
            fail(key, QStringLiteral("está fora do intervalo %1 a %2").arg(min).arg(max));
        return value;
    }

    bool boolean(const char *key) const
    {
        const QCborValue v = required(key);
        if (!v.isBool())
            fail(key, QStringLiteral("deve ser verdadeiro ou falso"));
        return v.toBool();
    }

    // The size must match exactly: 32 for a proof or a nonce, 16 for a tag.
    QByteArray bytes(const char *key, qsizetype size) const
    {
        const QCborValue v = required(key);
        if (!v.isByteArray())
            fail(key, QStringLiteral("deve ser uma sequência de bytes"));
        QByteArray value = v.toByteArray();
        if (value.size() != size)
            fail(key, QStringLiteral("deve ter %1 bytes").arg(size));
        return value;
    }

    QCborArray array(const char *key) const
    {
        const QCborValue v = required(key);
        if (!v.isArray())
            fail(key, QStringLiteral("deve ser uma lista"));
        return v.toArray();
    }

    QCborMap map(const char *key) const
    {
        const QCborValue v = required(key);
        if (!v.isMap())
            fail(key, QStringLiteral("deve ser um mapa"));
        return v.toMap();
    }

    [[noreturn]] void fail(const char *key, const QString &problem) const
    {
        failDecode(m_side, QStringLiteral("o campo \"%1\" %2.").arg(path(key), problem));
    }

    // At the top level this is the bare key, such as op. Under a named map it becomes error.code,
    // and for a list entry changes[3].kind.
    QString path(const char *key) const
    {
        const QString where = this->where();
        return where.isEmpty() ? latin(key) : where + QLatin1Char('.') + latin(key);
    }

    QString where() const { return m_list ? QStringLiteral("%1[%2]").arg(latin(m_list)).arg(m_index) : m_where; }

private:
    QCborValue required(const char *key) const
    {
        if (!has(key))
            fail(key, QStringLiteral("está faltando"));
        return raw(key);
    }

    // Only a reference: the map must outlive the reader. That is why callers first store a nested
    // map in a local variable instead of passing a temporary.
    const QCborMap &m_map;
    Side m_side;
    QString m_where;
    // Set only by the list constructor; where() uses it to choose between list[index] and m_where.
    const char *m_list = nullptr;
    qsizetype m_index = 0;
};

// A value of a parameter or a change: null, a 32-bit integer, a finite double or text.
template<typename Where>
QVariant decodeFreeValue(const QCborValue &v, const Side &side, const Where &where)
{
    // Null becomes an invalid QVariant, which encodeValue writes as null again.
    if (v.isNull())
        return QVariant();
    if (v.isInteger()) {
        const qint64 n = v.toInteger();
        if (n < kIntMin || n > kIntMax)
            failDecode(side, QStringLiteral("o valor de \"%1\" não cabe em 32 bits.").arg(where()));
        return QVariant(int(n));
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        // CBOR doubles can carry NaN and infinities, which are refused here as they are in
        // encodeValue.
        if (!std::isfinite(d))
            failDecode(side, QStringLiteral("o valor de \"%1\" não é um número finito.").arg(where()));
        return QVariant(d);
    }
    if (v.isString())
        return QVariant(v.toString());
    // Booleans, byte strings, lists and maps end here.
    failDecode(side, QStringLiteral("o valor de \"%1\" deve ser nulo, inteiro, real ou texto.").arg(where()));
}

// A text-keyed map of values: params, a change's key or values. where() names the map; it is
// spelled out only for a message.
template<typename Where>
QVariantMap decodeValueMap(const QCborMap &map, const Side &side, const Where &where)
{
    QVariantMap out;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.key().isString())
            failDecode(side, QStringLiteral("as chaves de \"%1\" devem ser texto.").arg(where()));
        const QString name = it.key().toString();
        if (name.isEmpty())
            failDecode(side, QStringLiteral("\"%1\" tem um nome vazio.").arg(where()));
        // Without this check the insert below would silently replace the first value. The
        // comparison is case-sensitive, so CODPRO and codpro count as two names, unlike column
        // names in decodeFields.
        if (out.contains(name))
            failDecode(side, QStringLiteral("\"%1\" repete o nome \"%2\".").arg(where(), name));
        // The lambda extends the path only if a message needs it, giving for instance
        // changes[0].key.CODPRO.
        out.insert(name, decodeFreeValue(it.value(), side, [&] { return where() + QLatin1Char('.') + name; }));
    }
    return out;
}

// No column types are known here, so each value's own type decides its encoding. Keys go out in
// QVariantMap order, which is sorted.
QCborMap encodeValueMap(const QVariantMap &values)
{
    QCborMap map;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        map.insert(it.key(), encodeValue(it.value()));
    return map;
}

bool isIntegerType(const QVariant &value)
{
    return data::valueKindOf(value) == data::ValueKind::Integer;
}

bool isFloatType(const QVariant &value)
{
    return data::valueKindOf(value) == data::ValueKind::Number;
}

QCborValue encodeInteger(const QVariant &value, const QString &where)
{
    bool ok = false;
    qint64 n = 0;
    // An unsigned value must be tested before the cast: 18446744073709551615 would turn into -1
    // and pass the range check below.
    if (value.typeId() == QMetaType::ULongLong) {
        const qulonglong u = value.toULongLong();
        ok = u <= qulonglong(kIntMax);
        n = qint64(u);
    } else {
        n = value.toLongLong(&ok);
    }
    if (!ok || n < kIntMin || n > kIntMax)
        failEncode(QStringLiteral("o valor de \"%1\" não cabe em 32 bits.").arg(where));
    return QCborValue(n);
}

// A row value in its column's type.
QCborValue encodeColumnValue(const QVariant &value, FieldType type, const QString &where)
{
    // Null is written for every column type, and a column's required mark is not checked here.
    if (value.isNull())
        return QCborValue(nullptr);
    switch (type) {
    case FieldType::Integer:
        if (isIntegerType(value))
            return encodeInteger(value, where);
        // A real number is accepted if it is whole and in range: 3.0 goes out as 3, while 3.5
        // falls through to the error. The range test comes before the cast because converting an
        // out-of-range double to an integer is undefined.
        if (isFloatType(value)) {
            const double d = value.toDouble();
            if (std::isfinite(d) && d == std::trunc(d) && d >= double(kIntMin) && d <= double(kIntMax))
                return QCborValue(qint64(d));
        }
        break;
    case FieldType::Float:
        // Integers are widened, so 5 goes out as the double 5.0 and the column keeps one type on
        // the wire.
        if (isIntegerType(value) || isFloatType(value)) {
            const double d = value.toDouble();
            if (std::isfinite(d))
                return QCborValue(d);
        }
        break;
    case FieldType::Text:
        if (value.typeId() == QMetaType::QString)
            return QCborValue(value.toString());
        // Numbers are allowed in a text column and travel as their text, so 42 becomes "42".
        if (isIntegerType(value) || isFloatType(value))
            return QCborValue(value.toString());
        break;
    }
    // Every case that breaks out of the switch ends here: the value is neither of the column's
    // type nor convertible to it without loss of meaning.
    failEncode(QStringLiteral("o valor de \"%1\" não combina com o tipo da coluna.").arg(where));
}

// Where a value of a reply sits; spelled out only when a message needs it, since a reply may
// hold millions of values.
struct ValuePlace
{
    qsizetype row;
    // A reference, not a copy: the place may be used only while the field definition exists, which
    // holds for the single call it is built for.
    const QString &column;
    QString text() const { return QStringLiteral("rows[%1].%2").arg(row).arg(column); }
};

QVariant decodeColumnValue(const QCborValue &v, FieldType type, const Side &side, const ValuePlace &place)
{
    if (v.isNull())
        return QVariant();
    switch (type) {
    case FieldType::Integer:
        // Stricter than the encoder: a whole double such as 3.0 is refused here, because
        // encodeColumnValue has already turned it into an integer.
        if (v.isInteger()) {
            const qint64 n = v.toInteger();
            if (n >= kIntMin && n <= kIntMax)
                return QVariant(int(n));
            failDecode(side, QStringLiteral("o valor de \"%1\" não cabe em 32 bits.").arg(place.text()));
        }
        // failDecode throws, so control does not run into the next case.
        failDecode(side, QStringLiteral("o valor de \"%1\" deve ser inteiro.").arg(place.text()));
    case FieldType::Float:
        // An integer is a valid spelling of a real value and is converted, so that a Float column
        // yields only doubles or null.
        if (v.isInteger())
            return QVariant(double(v.toInteger()));
        if (v.isDouble() && std::isfinite(v.toDouble()))
            return QVariant(v.toDouble());
        failDecode(side, QStringLiteral("o valor de \"%1\" deve ser um número real finito.").arg(place.text()));
    case FieldType::Text:
        if (v.isString())
            return QVariant(v.toString());
        failDecode(side, QStringLiteral("o valor de \"%1\" deve ser texto.").arg(place.text()));
    }
    failDecode(side, QStringLiteral("tipo de coluna desconhecido em \"%1\".").arg(place.text()));
}

// These words must stay the same as those decodeFieldDef compares with.
const char *fieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::Integer:
        return "integer";
    case FieldType::Float:
        return "float";
    case FieldType::Text:
        return "text";
    }
    // Reached only by a value outside the enum.
    return "text";
}

// The words are the ones decodeChange accepts; a new kind has to be added in both places.
const char *kindName(Change::Kind kind)
{
    switch (kind) {
    case Change::Kind::Insert:
        return "insert";
    case Change::Kind::Modify:
        return "modify";
    case Change::Kind::Delete:
        return "delete";
    }
    return "modify";
}

// The counterpart of the comparisons in decodeChangeResult.
const char *statusName(ChangeResult::Status status)
{
    switch (status) {
    case ChangeResult::Status::Applied:
        return "applied";
    case ChangeResult::Status::Refused:
        return "refused";
    case ChangeResult::Status::Skipped:
        return "skipped";
    }
    // A value outside the enum is reported as refused, not as applied.
    return "refused";
}

QCborMap requestHead(const char *op, quint64 id)
{
    QCborMap map;
    map.insert(QStringLiteral("op"), latin(op));
    // CBOR integers are signed 64-bit in Qt. An id above 9223372036854775807 would go out negative
    // and be refused by readId, so ids must stay within that limit.
    map.insert(QStringLiteral("id"), qint64(id));
    return map;
}

// Replies carry no op: the id ties a reply to its request, and ok tells whether an error map
// follows.
QCborMap replyHead(quint64 id, bool ok)
{
    QCborMap map;
    map.insert(QStringLiteral("id"), qint64(id));
    map.insert(QStringLiteral("ok"), ok);
    return map;
}

quint64 readId(const MapReader &reader)
{
    return quint64(reader.integer("id", 0, std::numeric_limits<qint64>::max()));
}

// Reads op and id and checks that op is the expected one.
quint64 readRequestHead(const MapReader &reader, const char *op)
{
    const QString actual = reader.text("op");
    // Matters when a decoder is called directly; after decodeRequest the op is already known to
    // match.
    if (actual != latin(op))
        reader.fail("op", QStringLiteral("deveria ser \"%1\"").arg(latin(op)));
    return readId(reader);
}

// Reads id and ok and refuses an error reply where a success is expected.
quint64 readOkReply(const QCborMap &map)
{
    const ReplyHeader header = decodeReplyHeader(map);
    // The server's own code and message are not passed on here. A caller that wants them must call
    // decodeReplyHeader before the specific decoder.
    if (!header.ok)
        failDecode(replySide(), QStringLiteral("era esperada uma resposta de sucesso."));
    return header.id;
}

QVariantMap readOptionalParams(const MapReader &reader, const Side &side)
{
    // Absent and empty mean the same, which matches the encoders leaving out empty params.
    if (!reader.has("params"))
        return {};
    return decodeValueMap(reader.map("params"), side, [] { return QStringLiteral("params"); });
}

// Provider flags do not travel in a field list, so the decoded definition keeps its default for
// them.
FieldDef decodeFieldDef(const QCborValue &value, int index, const Side &side)
{
    const QString where = QStringLiteral("fields[%1]").arg(index);
    if (!value.isMap())
        failDecode(side, QStringLiteral("\"%1\" deve ser um mapa.").arg(where));
    const QCborMap map = value.toMap();
    const MapReader reader(map, side, where);
    FieldDef def;
    def.name = reader.nonEmptyText("name");
    const QString type = reader.text("type");
    if (type == QLatin1String("integer"))
        def.type = FieldType::Integer;
    else if (type == QLatin1String("float"))
        def.type = FieldType::Float;
    else if (type == QLatin1String("text"))
        def.type = FieldType::Text;
    else
        reader.fail("type", QStringLiteral("deve ser \"integer\", \"float\" ou \"text\""));
    // Size and required are optional because encodeFields leaves them out when they say nothing;
    // the defaults of FieldDef then stand.
    if (reader.has("size"))
        def.size = int(reader.integer("size", 0, kIntMax));
    if (reader.has("required"))
        def.required = reader.boolean("required");
    return def;
}

Change decodeChange(const QCborValue &value, int index, const Side &side)
{
    // toMap() gives an empty map for any other kind of value, so the reader can be built first and
    // lend its path to the message.
    const QCborMap map = value.toMap();
    const MapReader reader(map, side, "changes", index);
    // Has to precede the field reads, or a non-map entry would be reported as a map without kind.
    if (!value.isMap())
        failDecode(side, QStringLiteral("\"%1\" deve ser um mapa.").arg(reader.where()));
    Change change;
    const QString kind = reader.text("kind");
    if (kind == QLatin1String("insert"))
        change.kind = Change::Kind::Insert;
    else if (kind == QLatin1String("modify"))
        change.kind = Change::Kind::Modify;
    else if (kind == QLatin1String("delete"))
        change.kind = Change::Kind::Delete;
    else
        reader.fail("kind", QStringLiteral("deve ser \"insert\", \"modify\" ou \"delete\""));
    change.key = decodeValueMap(reader.map("key"), side, [&] { return reader.path("key"); });
    // Values may be left out, but key must be present, even if as an empty map.
    if (reader.has("values"))
        change.values = decodeValueMap(reader.map("values"), side, [&] { return reader.path("values"); });
    return change;
}

ChangeResult decodeChangeResult(const QCborValue &value, int index, const Side &side)
{
    const QCborMap map = value.toMap();
    const MapReader reader(map, side, "results", index);
    if (!value.isMap())
        failDecode(side, QStringLiteral("\"%1\" deve ser um mapa.").arg(reader.where()));
    ChangeResult result;
    const QString status = reader.text("status");
    if (status == QLatin1String("applied"))
        result.status = ChangeResult::Status::Applied;
    else if (status == QLatin1String("refused"))
        result.status = ChangeResult::Status::Refused;
    else if (status == QLatin1String("skipped"))
        result.status = ChangeResult::Status::Skipped;
    else
        reader.fail("status", QStringLiteral("deve ser \"applied\", \"refused\" ou \"skipped\""));
    // An absent message reads as empty text, the case in which the encoder omits it.
    result.message = reader.optionalText("message").value_or(QString());
    return result;
}

} // namespace

// For values that belong to no typed column. Unlike encodeColumnValue it converts nothing between
// kinds: a double 3.0 stays a double and text stays text. Any other type is refused by name.
QCborValue encodeValue(const QVariant &value)
{
    if (value.isNull())
        return QCborValue(nullptr);
    if (isIntegerType(value))
        return encodeInteger(value, QStringLiteral("valor"));
    if (isFloatType(value)) {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            failEncode(QStringLiteral("número não finito."));
        return QCborValue(d);
    }
    if (value.typeId() == QMetaType::QString)
        return QCborValue(value.toString());
    failEncode(
        QStringLiteral("valor do tipo \"%1\" não pode ser enviado.").arg(latin(value.typeName() ? value.typeName() : "?")));
}

// ---- encoding -------------------------------------------------------------------------------

QCborMap encode(const HelloRequest &request)
{
    QCborMap map = requestHead(Op::Hello, request.id);
    map.insert(QStringLiteral("server"), request.server);
    map.insert(QStringLiteral("guid"), request.guid);
    map.insert(QStringLiteral("version"), request.version);
    return map;
}

QCborMap encode(const LoginRequest &request)
{
    QCborMap map = requestHead(Op::Login, request.id);
    map.insert(QStringLiteral("cnpj"), request.cnpj);
    map.insert(QStringLiteral("proof"), request.proof);
    return map;
}

QCborMap encode(const GetRecordsRequest &request)
{
    QCborMap map = requestHead(Op::GetRecords, request.id);
    map.insert(QStringLiteral("provider"), request.provider);
    // Empty command text and params are left out; decodeGetRecordsRequest gives back the same
    // empty values when they are absent.
    if (!request.commandText.isEmpty())
        map.insert(QStringLiteral("commandText"), request.commandText);
    if (!request.params.isEmpty())
        map.insert(QStringLiteral("params"), encodeValueMap(request.params));
    return map;
}

QCborMap encode(const ApplyUpdatesRequest &request)
{
    QCborMap map = requestHead(Op::ApplyUpdates, request.id);
    map.insert(QStringLiteral("provider"), request.provider);
    if (!request.params.isEmpty())
        map.insert(QStringLiteral("params"), encodeValueMap(request.params));
    map.insert(QStringLiteral("maxErrors"), request.maxErrors);
    QCborArray changes;
    // Changes keep their order in the list, and the decoder restores them in that order.
    for (const Change &change : request.changes) {
        QCborMap item;
        item.insert(QStringLiteral("kind"), latin(kindName(change.kind)));
        item.insert(QStringLiteral("key"), encodeValueMap(change.key));
        // Written even when empty, although the decoder would accept its absence.
        item.insert(QStringLiteral("values"), encodeValueMap(change.values));
        changes.append(item);
    }
    map.insert(QStringLiteral("changes"), changes);
    // An empty tag must be left out, not sent: the decoder takes a tag that is present only at
    // exactly 16 bytes.
    if (!request.tag.isEmpty())
        map.insert(QStringLiteral("tag"), request.tag);
    return map;
}

QCborMap encode(const HelloReply &reply)
{
    QCborMap map = replyHead(reply.id, true);
    map.insert(QStringLiteral("server"), reply.server);
    map.insert(QStringLiteral("guid"), reply.guid);
    map.insert(QStringLiteral("version"), reply.version);
    map.insert(QStringLiteral("nonce"), reply.nonce);
    return map;
}

QCborMap encode(const LoginReply &reply)
{
    QCborMap map = replyHead(reply.id, true);
    map.insert(QStringLiteral("codfor"), reply.codfor);
    return map;
}

namespace {

QCborArray encodeFields(const QList<FieldDef> &defs)
{
    QCborArray fields;
    for (const FieldDef &def : defs) {
        QCborMap field;
        field.insert(QStringLiteral("name"), def.name);
        field.insert(QStringLiteral("type"), latin(fieldTypeName(def.type)));
        // For example, OBSERVACAO goes out with type text and size 200, while VALOR has type float
        // and no size.
        if (def.type == FieldType::Text && def.size > 0)
            field.insert(QStringLiteral("size"), def.size);
        if (def.required)
            field.insert(QStringLiteral("required"), true);
        fields.append(field);
    }
    return fields;
}

void checkRowSize(const QVariantList &values, qsizetype row, qsizetype columnCount)
{
    // Rows are positional and the encoder indexes them by column number, so a row of another
    // length would be read past its end or lose values.
    if (values.size() != columnCount)
        failEncode(
            QStringLiteral("a linha %1 tem %2 valores para %3 colunas.").arg(row).arg(values.size()).arg(columnCount));
}

} // namespace

namespace detail {

// The helpers above have internal linkage; these detail functions are the way for other source
// files to use the same rules.
QCborValue columnValueCbor(const QVariant &value, FieldType type, const QString &column)
{
    return encodeColumnValue(value, type, column);
}

QCborArray fieldsCbor(const QList<FieldDef> &fields)
{
    return encodeFields(fields);
}

void failEncoding(const QString &what)
{
    failEncode(what);
}

bool readWholeText(QCborStreamReader &reader, QString *out)
{
    // The target is left untouched when the item is not text.
    if (!reader.isString())
        return false;
    out->clear();
    // Text of known length comes as one chunk, chunked text as several. Reading must continue
    // until EndOfString, since only then has the reader moved past the string.
    auto chunk = reader.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        out->append(chunk.data);
        chunk = reader.readString();
    }
    // On a read error the target keeps the chunks read so far, so its content counts only when the
    // result is true.
    return chunk.status == QCborStreamReader::EndOfString;
}

} // namespace detail

QCborMap encode(const GetRecordsReply &reply)
{
    QCborMap map = replyHead(reply.id, true);
    map.insert(QStringLiteral("fields"), encodeFields(reply.packet.fields));
    QCborArray rows;
    const qsizetype columnCount = reply.packet.fields.size();
    for (qsizetype r = 0; r < reply.packet.rows.size(); ++r) {
        const QVariantList &values = reply.packet.rows.at(r);
        // Must come before the inner loop, which relies on one value per column.
        checkRowSize(values, r, columnCount);
        QCborArray row;
        for (qsizetype c = 0; c < columnCount; ++c) {
            const FieldDef &def = reply.packet.fields.at(c);
            // The column's declared type, not the value's own, decides the encoding, so every row
            // agrees with the field list sent with it.
            row.append(encodeColumnValue(values.at(c), def.type, def.name));
        }
        rows.append(row);
    }
    map.insert(QStringLiteral("rows"), rows);
    return map;
}

QCborMap encode(const ApplyUpdatesReply &reply)
{
    QCborMap map = replyHead(reply.id, true);
    map.insert(QStringLiteral("errorCount"), reply.result.errorCount);
    QCborArray results;
    for (const ChangeResult &result : reply.result.results) {
        QCborMap item;
        item.insert(QStringLiteral("status"), latin(statusName(result.status)));
        // Left out when empty; decodeChangeResult reads its absence as empty text.
        if (!result.message.isEmpty())
            item.insert(QStringLiteral("message"), result.message);
        results.append(item);
    }
    map.insert(QStringLiteral("results"), results);
    return map;
}

QCborMap encode(const ErrorReply &reply)
{
    QCborMap map = replyHead(reply.id, false);
    // Code and message sit in a map of their own under error, where decodeReplyHeader looks when
    // ok is false.
    QCborMap error;
    error.insert(QStringLiteral("code"), reply.code);
    error.insert(QStringLiteral("message"), reply.message);
    map.insert(QStringLiteral("error"), error);
    return map;
}

// ---- the server's side ----------------------------------------------------------------------

std::optional<quint64> peekRequestId(const QCborMap &request)
{
    // Never throws: a missing, negative or non-integer id gives nullopt. So an id can still be had
    // from a request that decodeRequest refuses for another reason.
    const QCborValue id = request.value(QStringLiteral("id"));
    if (!id.isInteger() || id.toInteger() < 0)
        return std::nullopt;
    return quint64(id.toInteger());
}

Request decodeRequest(const QCborMap &request)
{
    const MapReader reader(request, requestSide());
    const QString op = reader.text("op");
    // The result is dropped; the call is made for its check. A bad id is thus reported as
    // bad-request even when the op is unknown too.
    readId(reader);
    if (op == latin(Op::Hello))
        return decodeHelloRequest(request);
    if (op == latin(Op::Login))
        return decodeLoginRequest(request);
    if (op == latin(Op::GetRecords))
        return decodeGetRecordsRequest(request);
    if (op == latin(Op::ApplyUpdates))
        return decodeApplyUpdatesRequest(request);
    // Only the first 64 characters of the op are quoted, so a huge one does not swell the error
    // message.
    throw RemoteError(latin(ErrorCode::UnknownOp), QStringLiteral("Operação desconhecida: \"%1\".").arg(op.left(64)));
}

HelloRequest decodeHelloRequest(const QCborMap &request)
{
    const MapReader reader(request, requestSide());
    HelloRequest hello;
    hello.id = readRequestHead(reader, Op::Hello);
    // Server, guid and version are checked for type only; another name or an unsupported version
    // still decodes.
    hello.server = reader.text("server");
    hello.guid = reader.text("guid");
    hello.version = int(reader.integer("version", kIntMin, kIntMax));
    return hello;
}

LoginRequest decodeLoginRequest(const QCborMap &request)
{
    const MapReader reader(request, requestSide());
    LoginRequest login;
    login.id = readRequestHead(reader, Op::Login);
    login.cnpj = reader.text("cnpj");
    // Compares with '0' to '9' because QChar::isDigit would also accept digits of other scripts,
    // which toLatin1 in loginProof cannot represent.
    const bool digits = login.cnpj.size() == kCnpjDigits
                     && std::all_of(login.cnpj.cbegin(), login.cnpj.cend(),
                                    [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if (!digits)
        reader.fail("cnpj", QStringLiteral("deve ter exatamente 14 dígitos"));
    login.proof = reader.bytes("proof", kProofSize);
    return login;
}

GetRecordsRequest decodeGetRecordsRequest(const QCborMap &request)
{
    const MapReader reader(request, requestSide());
    GetRecordsRequest get;
    get.id = readRequestHead(reader, Op::GetRecords);
    get.provider = reader.nonEmptyText("provider");
    // Absent command text and empty command text look the same to the caller.
    get.commandText = reader.optionalText("commandText").value_or(QString());
    get.params = readOptionalParams(reader, requestSide());
    return get;
}

ApplyUpdatesRequest decodeApplyUpdatesRequest(const QCborMap &request)
{
    const Side side = requestSide();
    const MapReader reader(request, side);
    ApplyUpdatesRequest apply;
    apply.id = readRequestHead(reader, Op::ApplyUpdates);
    apply.provider = reader.nonEmptyText("provider");
    apply.params = readOptionalParams(reader, side);
    // -1 is the one negative value accepted.
    apply.maxErrors = int(reader.integer("maxErrors", -1, kIntMax));
    const QCborArray changes = reader.array("changes");
    // The index goes along so that an error can name the entry, such as changes[3].
    for (qsizetype i = 0; i < changes.size(); ++i)
        apply.changes.append(decodeChange(changes.at(i), int(i), side));
    // An absent tag leaves the field at its default; one that is present must have the full
    // length.
    if (reader.has("tag"))
        apply.tag = reader.bytes("tag", kTagSize);
    return apply;
}

// ---- the program's side ---------------------------------------------------------------------

ReplyHeader decodeReplyHeader(const QCborMap &reply)
{
    const MapReader reader(reply, replySide());
    ReplyHeader header;
    header.id = readId(reader);
    header.ok = reader.boolean("ok");
    // The error map is read, and required, only when ok is false. Its code is taken as any text,
    // without a check against the known codes.
    if (!header.ok) {
        const QCborMap error = reader.map("error");
        const MapReader errorReader(error, replySide(), QStringLiteral("error"));
        header.errorCode = errorReader.text("code");
        header.errorMessage = errorReader.text("message");
    }
    return header;
}

HelloReply decodeHelloReply(const QCborMap &reply)
{
    HelloReply hello;
    // Runs first, so that an error reply is not mistaken for a success that lacks its fields.
    hello.id = readOkReply(reply);
    const MapReader reader(reply, replySide());
    hello.server = reader.text("server");
    hello.guid = reader.text("guid");
    hello.version = int(reader.integer("version", kIntMin, kIntMax));
    // The length is enforced here because loginProof takes the nonce as it comes.
    hello.nonce = reader.bytes("nonce", kNonceSize);
    return hello;
}

LoginReply decodeLoginReply(const QCborMap &reply)
{
    LoginReply login;
    login.id = readOkReply(reply);
    const MapReader reader(reply, replySide());
    login.codfor = int(reader.integer("codfor", kIntMin, kIntMax));
    return login;
}

namespace {

QList<FieldDef> decodeFields(const QCborArray &fields, const Side &side)
{
    QList<FieldDef> defs;
    QSet<QString> names;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        FieldDef def = decodeFieldDef(fields.at(i), int(i), side);
        // Column names are compared without regard to case, so Preco and PRECO clash.
        if (names.contains(def.name.toUpper()))
            failDecode(side, QStringLiteral("a coluna \"%1\" aparece mais de uma vez.").arg(def.name));
        // Must come before the append, which moves def and its name away.
        names.insert(def.name.toUpper());
        defs.append(std::move(def));
    }
    return defs;
}

} // namespace

QList<FieldDef> detail::decodeReplyFields(const QCborArray &fields)
{
    return decodeFields(fields, replySide());
}

GetRecordsReply decodeGetRecordsReply(const QCborMap &reply)
{
    const Side side = replySide();
    GetRecordsReply get;
    get.id = readOkReply(reply);
    const MapReader reader(reply, side);
    const QCborArray fields = reader.array("fields");
    // The fields come before the rows because their types decide how each value is read.
    get.packet.fields = decodeFields(fields, side);
    const QCborArray rows = reader.array("rows");
    get.packet.rows.reserve(rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QCborValue rowValue = rows.at(r);
        // Guarantees that the column index below is valid for both the row and the field list.
        if (!rowValue.isArray() || rowValue.toArray().size() != fields.size())
            failDecode(side, QStringLiteral("a linha %1 deve ser uma lista de %2 valores.").arg(r).arg(fields.size()));
        const QCborArray row = rowValue.toArray();
        QVariantList values;
        values.reserve(row.size());
        for (qsizetype c = 0; c < row.size(); ++c) {
            const FieldDef &def = get.packet.fields.at(c);
            // The place holds only a row number and a reference, so building one for each value
            // costs no text formatting.
            values.append(decodeColumnValue(row.at(c), def.type, side, ValuePlace{r, def.name}));
        }
        get.packet.rows.append(std::move(values));
    }
    return get;
}

ApplyUpdatesReply decodeApplyUpdatesReply(const QCborMap &reply)
{
    const Side side = replySide();
    ApplyUpdatesReply apply;
    apply.id = readOkReply(reply);
    const MapReader reader(reply, side);
    // Cannot be negative, and is not compared with the number of refused entries in results.
    apply.result.errorCount = int(reader.integer("errorCount", 0, kIntMax));
    const QCborArray results = reader.array("results");
    for (qsizetype i = 0; i < results.size(); ++i)
        apply.result.results.append(decodeChangeResult(results.at(i), int(i), side));
    return apply;
}

} // namespace cotacao::protocol
