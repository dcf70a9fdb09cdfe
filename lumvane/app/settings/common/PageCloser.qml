import QtQuick
import QtQuick.Controls
import Lumvane.App

// Closes the page that shows `content`, and only while that page is on top: a save that ends
// once another page covers this one pops nothing.
QtObject {
    required property Item content

    function close() {
        const page = content.parent ? content.parent.parent : null;
        if (page !== null && page.StackView.view !== null
                && page.StackView.view.currentItem === page)
            Navigator.pop();
    }
}
