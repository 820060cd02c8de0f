import QtQuick
import VelmoProxy

// Lies over every route: dialogs over the pages, and the loading indicator and toasts over those.
// While it holds nothing it lets every click through to the page below. The toast and the loading
// indicator's spinner are built on first use: the first frame shows neither.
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

    // Kept once built: a toast that follows another replaces it in place.
    Loader {
        id: toast

        z: 2
        active: false

        sourceComponent: Toast {}
    }

    Connections {
        target: ToastLoadingUtil

        function onToastRequested(message, type) {
            toast.active = true;
            toast.item.show(message, type);
        }
    }
}
