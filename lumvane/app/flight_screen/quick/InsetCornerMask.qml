import Qt5Compat.GraphicalEffects

// The mask that rounds the inset's corners, in a file of its own that the QML check skips: the
// effects module as packaged for this Qt lacks the type description of its private part.
OpacityMask {
}
