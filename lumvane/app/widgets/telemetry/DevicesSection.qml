import QtQuick
import Lumvane.Telemetry

// DEVICES: the Jetson row, then the described devices and services with their online dots.
SectionTile {
    id: tile
    title: Texts.text.devicesHeader
    content: Component {
        SectionBody {
            section: sectionState

            SectionRows { width: parent.width; model: sectionState.rows }
            DeviceList {
                objectName: "deviceList"
                width: parent.width
                visible: sectionState.devices.count > 0
                heading: Texts.text.devices
                items: sectionState.devices
            }
            DeviceList {
                objectName: "serviceList"
                width: parent.width
                visible: sectionState.services.count > 0
                heading: Texts.text.services
                items: sectionState.services
            }
        }
    }

    DevicesSectionState {
        id: sectionState
        textLanguage: AppState.languageCode
    }
}
