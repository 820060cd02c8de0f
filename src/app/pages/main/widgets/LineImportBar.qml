import QtQuick
import VelmoProxy

// The resource-link importer under the line list: a field for pasted links, one or several lines,
// and "Import". The text belongs to the main controller, so it outlives this bar.
Rectangle {
    id: root

    readonly property TextInputController importController: MainController.importController

    objectName: "lineImportBar"
    implicitHeight: 88
    color: Theme.boxBackground

    Rectangle {
        id: fieldBox

        objectName: "lineImportFieldBox"
        x: 24
        y: 24
        width: parent.width - 48 - 16 - importButton.width
        height: 40
        radius: 8
        color: Theme.panelBackground
        border.width: 1
        border.color: field.activeFocus ? Theme.accent : Theme.borderLight

        // Text taller than the field scrolls inside it, following the cursor.
        Flickable {
            id: scroller

            objectName: "lineImportScroller"
            anchors.fill: parent
            contentWidth: width
            contentHeight: field.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            function keepInView(area) {
                if (contentY > area.y)
                    contentY = area.y;
                else if (contentY + height < area.y + area.height)
                    contentY = area.y + area.height - height;
            }

            TextEdit {
                id: field

                objectName: "lineImportField"
                width: scroller.width
                text: root.importController.text
                onTextChanged: {
                    if (root.importController.text !== text)
                        root.importController.text = text;
                }
                onCursorRectangleChanged: scroller.keepInView(cursorRectangle)
                // Thousands of pasted links go in through the controller (see pasteLargeText).
                Keys.onPressed: event => {
                    if (!event.matches(StandardKey.Paste) || field.readOnly)
                        return;
                    const end = root.importController.pasteLargeText(field.selectionStart, field.selectionEnd);
                    if (end < 0)
                        return;
                    field.cursorPosition = end;
                    event.accepted = true;
                }
                color: "#FFFFFF"
                font.pixelSize: 14
                // The text keeps 16 from both sides and 10 from the top and bottom; long links wrap.
                leftPadding: 16
                rightPadding: 16
                topPadding: 10
                bottomPadding: 10
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                selectionColor: Theme.accent
                selectedTextColor: "#FFFFFF"
                // Links go one per line: Tab moves on instead of writing a tab.
                activeFocusOnTab: true
                Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                Accessible.role: Accessible.EditableText
                Accessible.name: hint.text
                Accessible.multiLine: true
            }
        }

        Text {
            id: hint

            objectName: "lineImportHint"
            x: 16
            y: 10
            width: parent.width - 32
            visible: field.length === 0 && field.preeditText === ""
            text: qsTr("Please enter the resource link")
            Accessible.ignored: true
            textFormat: Text.PlainText
            color: Theme.borderLight
            font.pixelSize: 14
            elide: Text.ElideRight
        }
    }

    ConfirmButton {
        id: importButton

        objectName: "lineImportButton"
        anchors.right: parent.right
        anchors.rightMargin: 24
        y: 24
        width: 80
        height: 40
        text: qsTr("Import")
        action: () => MainController.startImport()
    }
}
