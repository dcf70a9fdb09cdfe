import QtQuick
import Lumvane.App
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
                visible: sectionState.lists.devices.count > 0
                heading: Texts.text.devices
                items: sectionState.lists.devices
            }
            DeviceList {
                objectName: "serviceList"
                width: parent.width
                visible: sectionState.lists.services.count > 0
                heading: Texts.text.services
                items: sectionState.lists.services
            }
        }
    }

    TelemetrySectionModel {
        id: sectionState
        section: TelemetrySectionModel.Devices
        textLanguage: AppState.languageCode
    }
}
