/*
 * Exercises the value types behind a proxy line (the line, its group and the pair of ids that
 * names it) for equality, hashing, JSON reading and writing, exposure to QML, and the list model's
 * "usable" role. Fixtures come from small builders: one makes a line, one writes the same line out
 * as JSON by hand, and one derives variants of that JSON by changing a single member. Most tests
 * are table-driven: Qt Test runs the function ending in _data first, then the test of the same
 * name once per row. The test class has no fields, so each test builds its own values and none
 * depends on another having run.
 */
#include "test_support.h"

#include "models/line/line.h"
#include "models/line/line_group.h"
#include "models/line/line_id.h"
#include "models/line/line_list_model.h"
#include "models/line/line_variant.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <unordered_set>

namespace {

// Each call makes a header of its own, so two lines built with groupHeader(3) agree on the group's
// id but not on the pointer. Tests that need lines sharing one header pass group.header instead.
// An empty id stands for a group that was never stored.
std::shared_ptr<LineGroupHeader> groupHeader(std::optional<qint64> id,
                                             const QString& name = QStringLiteral("Line1"),
                                             qint64 createTime = 1700000000000) {
    return std::make_shared<LineGroupHeader>(LineGroupHeader{id, name, createTime});
}

// A line as the store gives it back after an info refresh and a latency test.
Line storedLine(std::optional<qint64> id, std::shared_ptr<LineGroupHeader> group,
                std::optional<qint64> delay = 120) {
    // These literals are mirrored in storedLineJson(), and writesTheDocumentedJson compares the
    // two, so a change here needs the same change there.
    return Line(std::move(group), QStringLiteral("1.2.3.4"), 1080, QStringLiteral("user"),
                QStringLiteral("pass"), QStringLiteral("AQIDBAQ4ueps"), 2, QStringLiteral("Los Angeles"),
                QStringLiteral("us"), 1800000000000, false, false, id, delay);
}

// The JSON form of storedLine(7, group 3 "Line1").
QJsonObject storedLineJson() {
    // The empty "lines" array has to be present, since a group without that member is refused on
    // reading. The casts to qint64 pick one QJsonValue constructor for numbers too large for an
    // int.
    return QJsonObject{
        {"id", 7},
        {"group",
         QJsonObject{
             {"id", 3}, {"name", "Line1"}, {"createTime", qint64(1700000000000)}, {"lines", QJsonArray()}}},
        {"ip", "1.2.3.4"},
        {"port", 1080},
        {"username", "user"},
        {"password", "pass"},
        {"feature", "AQIDBAQ4ueps"},
        {"ipKind", 2},
        {"address", "Los Angeles"},
        {"locationCode", "us"},
        {"endTime", qint64(1800000000000)},
        {"expired", false},
        {"invalid", false},
        {"delay", 120},
    };
}

// Every field, not only the ones equality looks at.
void compareAllFields(const Line& actual, const Line& expected) {
    // The group is compared by its contents, not its pointer, because a line read from JSON has a
    // newly made header. A failing QCOMPARE returns from this helper only: the test is marked as
    // failed, but the caller carries on.
    QCOMPARE(actual.id, expected.id);
    QCOMPARE(actual.group->id, expected.group->id);
    QCOMPARE(actual.group->name, expected.group->name);
    QCOMPARE(actual.group->createTime, expected.group->createTime);
    QCOMPARE(actual.ip, expected.ip);
    QCOMPARE(actual.port, expected.port);
    QCOMPARE(actual.username, expected.username);
    QCOMPARE(actual.password, expected.password);
    QCOMPARE(actual.feature, expected.feature);
    QCOMPARE(actual.ipKind, expected.ipKind);
    QCOMPARE(actual.address, expected.address);
    QCOMPARE(actual.locationCode, expected.locationCode);
    QCOMPARE(actual.endTime, expected.endTime);
    QCOMPARE(actual.expired, expected.expired);
    QCOMPARE(actual.invalid, expected.invalid);
    QCOMPARE(actual.delay, expected.delay);
}

// path is a member of the line or, as "group.x", of its group; an undefined value removes the member.
QJsonObject withMember(QJsonObject json, const QString& path, const QJsonValue& value) {
    // Null and undefined are kept apart here: null is written as a member whose value is null,
    // undefined takes the member out. The strict-reading rows need both cases.
    auto set = [&value](QJsonObject& object, const QString& key) {
        if (value.isUndefined())
            object.remove(key);
        else
            object[key] = value;
    };
    // The prefix has six characters, hence mid(6): "group.createTime" edits "createTime" inside
    // the group. Plain "group" has no dot, so it takes the other branch and replaces or removes
    // the whole object.
    if (path.startsWith(QStringLiteral("group."))) {
        QJsonObject group = json[QStringLiteral("group")].toObject();
        set(group, path.mid(6));
        // toObject() returned a copy, so the edited group must be put back or the change would be
        // lost.
        json[QStringLiteral("group")] = group;
    } else {
        set(json, path);
    }
    // The object came in by value, so the caller's JSON is unchanged and one valid object can
    // serve as the base for many rows.
    return json;
}

// Undefined has to be asked for: a default-constructed QJsonValue is null, which withMember would
// write instead of removing the member.
const QJsonValue kRemoved(QJsonValue::Undefined);

} // namespace

class LineModelTest : public QObject {
    Q_OBJECT

private slots:
    void equalityAndHashLookOnlyAtTheTwoIds_data() {
        QTest::addColumn<Line>("a");
        QTest::addColumn<Line>("b");
        QTest::addColumn<bool>("equal");

        // Two absent ids compare equal, so unstored lines in unstored groups all count as the same
        // line, whatever their other fields say.
        QTest::newRow("never stored, groups never stored")
            << storedLine(std::nullopt, groupHeader(std::nullopt, "Line1"))
            << storedLine(std::nullopt, groupHeader(std::nullopt, "Line2")) << true;
        QTest::newRow("one stored line shown in two groups")
            << storedLine(7, groupHeader(3)) << storedLine(7, groupHeader(4)) << false;
        // Guards against another field slipping into the comparison: only line id 7 and group id 3
        // agree here.
        QTest::newRow("same ids, every other field different")
            << storedLine(7, groupHeader(3, "Line1", 1))
            << Line(groupHeader(3, "Renamed", 2), "9.9.9.9", 1, "other", "secret", "feature", 3, "Paris",
                    "fr", 5, true, true, 7, 9999)
            << true;
        QTest::newRow("stored and not stored line")
            << storedLine(7, groupHeader(3)) << storedLine(std::nullopt, groupHeader(3)) << false;
        QTest::newRow("same line id in a stored and an unstored group")
            << storedLine(7, groupHeader(3)) << storedLine(7, groupHeader(std::nullopt)) << false;
        QTest::newRow("different lines in one group")
            << storedLine(7, groupHeader(3)) << storedLine(8, groupHeader(3)) << false;
        // The pairs are (3, 7) and (7, 3). A comparison or key that ignored which id is which
        // would wrongly call them equal.
        QTest::newRow("line and group ids swapped")
            << storedLine(3, groupHeader(7)) << storedLine(7, groupHeader(3)) << false;
    }
    void equalityAndHashLookOnlyAtTheTwoIds() {
        QFETCH(Line, a);
        QFETCH(Line, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        QCOMPARE(b == a, equal);
        QCOMPARE(a != b, !equal);
        // Only equal lines must have equal hashes. Unequal ones may collide, so nothing is
        // asserted about their hashes.
        if (equal) {
            QCOMPARE(qHash(a), qHash(b));
            // Hash containers in Qt pass a seed, so equal lines must also agree under a seed other
            // than the default.
            QCOMPARE(qHash(a, 42), qHash(b, 42));
            QCOMPARE(std::hash<Line>()(a), std::hash<Line>()(b));
        }
    }

    // The selection keeps a line across a reload that changed its fields: found again by its ids.
    void reloadedLineIsFoundAgainInAHashSet() {
        // Both entries have line id 7 and differ only in group id, so the set must keep two.
        const QSet<Line> selected{storedLine(7, groupHeader(3)), storedLine(7, groupHeader(4))};
        QCOMPARE(selected.size(), 2);
        Line reloaded = storedLine(7, groupHeader(3, "Renamed"), 35);
        reloaded.endTime = 1;
        reloaded.expired = true;
        QVERIFY(selected.contains(reloaded));
        QVERIFY(!selected.contains(storedLine(7, groupHeader(5))));
        // The standard container goes through std::hash rather than qHash, so the lookup is
        // repeated there.
        const std::unordered_set<Line> standard{selected.begin(), selected.end()};
        QVERIFY(standard.count(reloaded) == 1);
    }

    void lineIdsAreSetMembers() {
        // The first argument is the line's id and the second its group's. Of the four entries, (7,
        // 3) appears twice, which leaves three; (7, 4) being present must not make (4, 7) found.
        const QSet<LineId> ids{LineId(7, 3), LineId(7, 3), LineId(7, 4), LineId(3, 7)};
        QCOMPARE(ids.size(), 3);
        QVERIFY(ids.contains(LineId(7, 4)));
        QVERIFY(!ids.contains(LineId(4, 7)));
        const std::unordered_set<LineId> standard{LineId(1, 2), LineId(1, 2), LineId(2, 1)};
        QCOMPARE(standard.size(), size_t(2));
    }

    void oneStoredLineInTwoGroupsHasTwoLineIds() {
        const Line inFirst = storedLine(7, groupHeader(3));
        const Line inSecond = storedLine(7, groupHeader(4));
        // The same record, 7, gets a different id pair in each group, so a choice made in one
        // group does not also pick the line in the other.
        QCOMPARE(inFirst.groupLineId(), LineId(7, 3));
        QCOMPARE(inSecond.groupLineId(), LineId(7, 4));
        QCOMPARE(inFirst.feature, inSecond.feature);
    }

    void lineIdNeedsBothIds_data() {
        QTest::addColumn<Line>("line");
        QTest::newRow("line not stored") << storedLine(std::nullopt, groupHeader(3));
        QTest::newRow("group not stored") << storedLine(7, groupHeader(std::nullopt));
        QTest::newRow("neither stored") << storedLine(std::nullopt, groupHeader(std::nullopt));
    }
    void lineIdNeedsBothIds() {
        QFETCH(Line, line);
        // One absent id is enough to throw. The second check makes sure that a handler for
        // std::logic_error catches the error too.
        QVERIFY_THROWS_EXCEPTION(LineNotStoredError, line.groupLineId());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, line.groupLineId());
    }

    // Lines made for a group share its header: a rename in place shows on every line at once.
    void renamingAGroupIsSeenByItsLines() {
        // The group is made first, without lines and with id 3, because its lines must be built
        // from the header it already owns.
        LineGroup group(QStringLiteral("Line1"), 1700000000000, {}, 3);
        group.lines = {storedLine(7, group.header), storedLine(8, group.header)};
        // Copying a line copies the pointer to the header, not the header, so the rename below
        // reaches this copy as well.
        const Line held = group.lines.first();
        group.header->name = QStringLiteral("Office");
        QCOMPARE(held.groupName(), QStringLiteral("Office"));
        QCOMPARE(group.lines.last().group->name, QStringLiteral("Office"));
        // A group built from a line's header uses that header, so it too reports the new name.
        QCOMPARE(LineGroup(held.group).name(), QStringLiteral("Office"));
    }

    void writesTheDocumentedJson_data() {
        QTest::addColumn<Line>("line");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("stored and tested") << storedLine(7, groupHeader(3)) << storedLineJson();
        // Absent ids and an absent delay are written as null, not left out.
        QTest::newRow("never stored, never tested")
            << storedLine(std::nullopt, groupHeader(std::nullopt), std::nullopt)
            << withMember(withMember(withMember(storedLineJson(), "id", QJsonValue::Null), "delay",
                                     QJsonValue::Null),
                          "group.id", QJsonValue::Null);
        // 9999 is written as an ordinary number; only a delay that is absent becomes null.
        QTest::newRow("probe without answer")
            << storedLine(7, groupHeader(3), 9999) << withMember(storedLineJson(), "delay", 9999);
    }
    void writesTheDocumentedJson() {
        QFETCH(Line, line);
        QFETCH(QJsonObject, expected);
        // Whole objects are compared, so a member that was added, dropped or renamed fails the
        // test, while member order plays no part.
        QCOMPARE(line.toJson(), expected);
    }

    // A line's JSON never carries its group's lines, whatever the group holds.
    void groupJsonWritesNoLines() {
        LineGroup group(QStringLiteral("Line1"), 1700000000000, {}, 3);
        group.lines = {storedLine(7, group.header), storedLine(8, group.header)};
        // The group holds two lines, yet the expected object has an empty "lines" array: the
        // member is written, but not its contents.
        QCOMPARE(group.toJson(), storedLineJson()["group"].toObject());
        QCOMPARE(group.lines.first().toJson()["group"].toObject()["lines"].toArray(), QJsonArray());
    }

    // Through the bytes a settings file holds, and back.
    void readsBackWhatItWrote_data() {
        QTest::addColumn<Line>("line");
        // The name has a character outside ASCII and one that takes two UTF-16 units, so it must
        // survive the conversion to UTF-8 and back.
        QTest::newRow("stored and tested")
            << storedLine(7, groupHeader(3, QStringLiteral("B\u00fcro \U0001F600")));
        QTest::newRow("never stored, never tested")
            << storedLine(std::nullopt, groupHeader(std::nullopt), std::nullopt);
        // The largest and smallest 64-bit ids. A double has 53 bits of precision and would round
        // the largest one up, so this row passes only if ids stay integers all the way.
        Line extreme = storedLine(std::numeric_limits<qint64>::max(),
                                  groupHeader(std::numeric_limits<qint64>::min()), 9999);
        // A port above 65535 and an odd ipKind still come back: neither writing nor reading limits
        // their range.
        extreme.port = 70000;
        extreme.ipKind = 42;
        extreme.expired = true;
        extreme.invalid = true;
        // The quote, backslash and newline each need escaping in JSON.
        extreme.password = QStringLiteral("p:\"@\\\n");
        QTest::newRow("edge values") << extreme;
    }
    void readsBackWhatItWrote() {
        QFETCH(Line, line);
        // Going through text, not just the object in memory, brings escaping and number formatting
        // into the test.
        const QByteArray bytes = QJsonDocument(line.toJson()).toJson(QJsonDocument::Compact);
        QString error;
        const std::optional<Line> read = Line::fromJson(QJsonDocument::fromJson(bytes).object(), &error);
        // Returns here when reading failed, before the empty optional would be dereferenced below.
        QVERIFY2(read, qPrintable(error));
        compareAllFields(*read, line);
    }

    void readingIsStrict_data() {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("errorNames"); // empty: the read succeeds

        const QJsonObject valid = storedLineJson();
        QTest::newRow("complete") << valid << QString();
        // Every required member is absent here, and the message must name the group among them.
        QTest::newRow("empty default object") << QJsonObject() << "\"group\"";
        QTest::newRow("null address") << withMember(valid, "address", QJsonValue::Null) << "\"address\"";
        QTest::newRow("string port") << withMember(valid, "port", "1080") << "\"port\"";
        // A fraction is refused, not rounded. The later row with 1080.0 passes, because what
        // counts is whether the value is whole.
        QTest::newRow("fractional port") << withMember(valid, "port", 1080.5) << "\"port\"";
        // 1e19 is a whole number but lies above the 64-bit signed maximum of about 9.22e18, so it
        // cannot be converted.
        QTest::newRow("port beyond 64 bits") << withMember(valid, "port", 1e19) << "\"port\"";
        QTest::newRow("null ipKind") << withMember(valid, "ipKind", QJsonValue::Null) << "\"ipKind\"";
        QTest::newRow("missing group") << withMember(valid, "group", kRemoved) << "\"group\"";
        QTest::newRow("group is a string") << withMember(valid, "group", "Line1") << "\"group\"";
        QTest::newRow("missing feature") << withMember(valid, "feature", kRemoved) << "\"feature\"";
        QTest::newRow("numeric expired") << withMember(valid, "expired", 0) << "\"expired\"";
        QTest::newRow("string endTime") << withMember(valid, "endTime", "1800000000000") << "\"endTime\"";
        QTest::newRow("string delay") << withMember(valid, "delay", "120") << "\"delay\"";
        QTest::newRow("string id") << withMember(valid, "id", "7") << "\"id\"";
        // For a member inside the group, the message gives its own name in quotes.
        QTest::newRow("missing group name") << withMember(valid, "group.name", kRemoved) << "\"name\"";
        QTest::newRow("missing group lines") << withMember(valid, "group.lines", kRemoved) << "\"lines\"";
        QTest::newRow("group lines not an array")
            << withMember(valid, "group.lines", QJsonObject()) << "\"lines\"";
        QTest::newRow("group line not an object")
            << withMember(valid, "group.lines", QJsonArray{1}) << "\"lines\"";
        // Lines listed in a group are read as strictly as the outer one. The outer line still has
        // its "ip", so the error can only come from the listed line.
        QTest::newRow("group line incomplete")
            << withMember(valid, "group.lines", QJsonArray{withMember(valid, "ip", kRemoved)}) << "\"ip\"";
        QTest::newRow("string group createTime")
            << withMember(valid, "group.createTime", "1") << "\"createTime\"";
        // From here on the rows must succeed. The line's id, its delay and the group's id are the
        // members that may be absent.
        QTest::newRow("missing delay") << withMember(valid, "delay", kRemoved) << QString();
        QTest::newRow("null delay") << withMember(valid, "delay", QJsonValue::Null) << QString();
        QTest::newRow("missing id") << withMember(valid, "id", kRemoved) << QString();
        QTest::newRow("missing group id") << withMember(valid, "group.id", kRemoved) << QString();
        QTest::newRow("whole number written as a float") << withMember(valid, "port", 1080.0) << QString();
        QTest::newRow("unknown member ignored") << withMember(valid, "extra", true) << QString();
        // The listed line has a group of its own whose "lines" is empty, which ends the nesting.
        QTest::newRow("group line complete")
            << withMember(valid, "group.lines", QJsonArray{valid}) << QString();
    }
    void readingIsStrict() {
        QFETCH(QJsonObject, json);
        QFETCH(QString, errorNames);
        QString error;
        const std::optional<Line> line = Line::fromJson(json, &error);
        if (errorNames.isEmpty()) {
            QVERIFY2(line, qPrintable(error));
        } else {
            QVERIFY(!line);
            // The quotes are part of the text searched for, so a message about "ipKind" does not
            // pass for one about "ip".
            QVERIFY2(error.contains(errorNames), qPrintable(error));
        }
        // The error pointer is optional, and leaving it out must not change whether the read
        // succeeds.
        QVERIFY(Line::fromJson(json).has_value() == line.has_value());
    }

    void absentMembersReadAsAbsent() {
        // Mixes both spellings of absence: delay and the group's id are removed while the line's
        // id is null. All three must read as empty optionals.
        QJsonObject json =
            withMember(withMember(storedLineJson(), "delay", kRemoved), "id", QJsonValue::Null);
        const std::optional<Line> line = Line::fromJson(withMember(json, "group.id", kRemoved));
        QVERIFY(line);
        QCOMPARE(line->delay, std::nullopt);
        QCOMPARE(line->id, std::nullopt);
        QCOMPARE(line->group->id, std::nullopt);
        QCOMPARE(line->port, 1080);
        // "expired" is taken as written, not worked out from endTime.
        const std::optional<Line> expired = Line::fromJson(withMember(storedLineJson(), "expired", true));
        QVERIFY(expired && expired->expired);
    }

    // A group read from JSON holds its listed lines, each with the group its own JSON names.
    void groupReadsItsLines() {
        QJsonObject otherGroupsLine = storedLineJson();
        // Only the group's id is changed, to 9, and the edited group is then moved into the second
        // line.
        otherGroupsLine["group"] = withMember(storedLineJson(), "group.id", 9)["group"];
        const QJsonObject json{{"id", QJsonValue::Null},
                               {"name", "Merged"},
                               {"createTime", 5},
                               {"lines", QJsonArray{storedLineJson(), otherGroupsLine}}};
        // The outer group has no id, and its lines do not take it over: they keep groups 3 and 9
        // from their own JSON.
        const std::optional<LineGroup> group = LineGroup::fromJson(json);
        QVERIFY(group);
        QCOMPARE(group->name(), QStringLiteral("Merged"));
        QCOMPARE(group->header->id, std::nullopt);
        QCOMPARE(group->lines.size(), 2);
        QCOMPARE(group->lines[0].group->id, 3);
        QCOMPARE(group->lines[1].group->id, 9);
        // Writing this group again gives an empty array although it holds two lines, so lines do
        // not survive a round trip through a group's JSON.
        QCOMPARE(group->toJson()["lines"].toArray(), QJsonArray());
    }

    // What QML will see: the displayed fields, read-only, absent values as null, no credentials.
    void exposesDisplayedFieldsToQml() {
        const Line line = storedLine(std::nullopt, groupHeader(3, "Line1"), std::nullopt);
        const QMetaObject& meta = Line::staticMetaObject;
        const QVariantMap expected{
            {"id", QVariant()},         {"groupId", qint64(3)}, {"groupName", "Line1"},
            {"ip", "1.2.3.4"},          {"port", qint64(1080)}, {"ipKind", qint64(2)},
            {"address", "Los Angeles"}, {"locationCode", "us"}, {"endTime", qint64(1800000000000)},
            {"expired", false},         {"invalid", false},     {"delay", QVariant()},
        };
        // The equal count makes the table exhaustive. Any further property, such as the username
        // or password, would fail here, so a newly displayed field needs an entry above.
        QCOMPARE(meta.propertyCount(), int(expected.size()));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // An unknown name gives index -1 and with it an invalid property, which the next check
            // reports by name.
            const QMetaProperty property = meta.property(meta.indexOfProperty(it.key().toLatin1()));
            QVERIFY2(property.isValid(), qPrintable(it.key()));
            QVERIFY2(!property.isWritable(), qPrintable(it.key()));
            const QVariant value = property.readOnGadget(&line);
            // Null is checked apart from the value, because as text a null would look like an
            // empty string. The rest is compared as text, so the exact number type does not
            // matter.
            QVERIFY2(value.isNull() == it.value().isNull(), qPrintable(it.key()));
            if (!it.value().isNull())
                QCOMPARE(value.toString(), it.value().toString());
        }
        const Line timedOut = storedLine(7, groupHeader(3), 9999);
        // A delay of 9999 reaches QML as that number, not as null, so the two cases can be told
        // apart there.
        QCOMPARE(meta.property(meta.indexOfProperty("delay")).readOnGadget(&timedOut),
                 QVariant(qint64(9999)));

        const LineGroup group(QStringLiteral("Line2"), 5, {}, 4);
        QCOMPARE(LineGroup::staticMetaObject.property(LineGroup::staticMetaObject.indexOfProperty("name"))
                     .readOnGadget(&group),
                 QVariant(QStringLiteral("Line2")));
        const LineId id(7, 3);
        QCOMPARE(LineId::staticMetaObject.property(LineId::staticMetaObject.indexOfProperty("groupId"))
                     .readOnGadget(&id),
                 QVariant(qint64(3)));
        QVERIFY(!LineId::staticMetaObject.property(LineId::staticMetaObject.indexOfProperty("groupId"))
                     .isWritable());

        const QVariant boxed = QVariant::fromValue(line);
        QCOMPARE(boxed.value<Line>(), line);
        // Equality looks at ids alone, so the pointers are compared too: a line taken out of a
        // QVariant still shares its group's header.
        QCOMPARE(boxed.value<Line>().group, line.group);
    }

    // What QML hands over for a line: a Line, none, or the screen's mistake.
    void linesTravelToAndFromQml_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("isLineOrNull");
        QTest::addColumn<bool>("hasLine");
        QTest::newRow("line") << QVariant::fromValue(storedLine(7, groupHeader(3))) << true << true;
        // Null and undefined arrive as different QVariants, and both mean that no line was given.
        QTest::newRow("null") << QVariant::fromValue(nullptr) << true << false;
        QTest::newRow("undefined") << QVariant() << true << false;
        QTest::newRow("number") << QVariant(7) << false << false;
        // A group or a line id is refused like a plain number; neither is turned into a line.
        QTest::newRow("group") << QVariant::fromValue(LineGroup(QStringLiteral("Line1"), 5)) << false
                               << false;
        QTest::newRow("line id") << QVariant::fromValue(LineId(7, 3)) << false << false;
    }

    void linesTravelToAndFromQml() {
        QFETCH(QVariant, value);
        QFETCH(bool, isLineOrNull);
        QFETCH(bool, hasLine);
        const LineFromQml given = lineFromQml(value);
        QCOMPARE(given.isLineOrNull, isLineOrNull);
        QCOMPARE(given.line.has_value(), hasLine);
        if (hasLine)
            compareAllFields(*given.line, value.value<Line>());

        // And back: the same line, or null for none.
        const QVariant back = lineToQml(given.line);
        // A refused value left given.line empty as well, so it also goes back as null. The refusal
        // itself shows only in isLineOrNull.
        QCOMPARE(back.isNull(), !hasLine);
        if (hasLine)
            compareAllFields(back.value<Line>(), *given.line);
    }

    // A row redraws its "usable" look when a refresh makes its line expired or unknown, or usable again.
    void usableRoleFollowsTheLine_data() {
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<bool>("usable");
        QTest::newRow("usable") << false << false << true;
        QTest::newRow("expired") << true << false << false;
        QTest::newRow("unknown to the seller") << false << true << false;
        QTest::newRow("both") << true << true << false;
    }

    void usableRoleFollowsTheLine() {
        QFETCH(bool, expired);
        QFETCH(bool, invalid);
        QFETCH(bool, usable);
        LineListModel model;
        const QByteArray roleName = model.roleNames().value(LineListModel::UsableRole);
        QCOMPARE(roleName, QByteArray("usable"));
        // The row starts out usable in every case, so a change can only be towards unusable.
        Line line = storedLine(7, groupHeader(3));
        model.setLines({line});
        QCOMPARE(model.index(0).data(LineListModel::UsableRole).toBool(), true);

        // Attached after the first setLines(), so it records only what the second one reports.
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // The ids stay the same, so by equality this is still the line the model holds. The model
        // must compare the flags to notice the change.
        line.expired = expired;
        line.invalid = invalid;
        model.setLines({line});
        QCOMPARE(model.index(0).data(LineListModel::UsableRole).toBool(), usable);
        // The third argument of dataChanged, at index 2, lists the changed roles. The usable role
        // must be listed there by one of the signals.
        bool toldUsable = false;
        for (const QList<QVariant>& change : std::as_const(changes))
            toldUsable = toldUsable || change.at(2).value<QList<int>>().contains(LineListModel::UsableRole);
        // The line was usable before, so the role must be announced exactly when it no longer is.
        // With both flags false nothing changed, and announcing it would fail.
        QCOMPARE(toldUsable, !usable);
    }
};

// The test class is defined in a source file, so its generated moc code is included after it,
// where the full class is known.
VELMO_TEST_MAIN(LineModelTest, QCoreApplication)
#include "line_model_test.moc"
