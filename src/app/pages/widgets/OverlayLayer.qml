import QtQuick
import VelmoProxy

// Lies over every route: dialogs over the pages, and the loading indicator and toasts over those.
// While it holds nothing it lets every click through to the page below.
Item {
    objectName: "overlayLayer"

    // Each new dialog stacks over the ones already open.
    Repeater {
        model: DialogUtil.dialogs

        delegate: ModalDialog {}
    }

    LoadingIndicator {
        anchors.fill: parent
        z: 1
    }

    Toast {
        id: toast

        z: 2
    }

    Connections {
        target: ToastLoadingUtil

        function onToastRequested(message, type) {
            toast.show(message, type);
        }
    }
}
