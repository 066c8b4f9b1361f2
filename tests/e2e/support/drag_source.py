#!/usr/bin/python3
# A small window that offers one file as a drag source, the way a file manager does (text/uri-list), for the
# end-to-end tests to drag from with the pointer onto the launcher. Usage: drag_source.py PATH
# Prints "ready WINDOW-ID" once its window is shown, "begun" when the pointer has started a drag, and "dragged"
# each time a drop took the file.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, Gtk  # noqa: E402

uri = Gio.File.new_for_path(sys.argv[1]).get_uri()

window = Gtk.Window(title="Orvan drag source")
window.set_default_size(200, 200)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(_widget, _context, selection, _info, _time):
    selection.set_uris([uri])
    print("dragged", flush=True)


def on_begin(_widget, _context):
    print("begun", flush=True)


box.connect("drag-begin", on_begin)
box.connect("drag-data-get", on_get)
window.connect("destroy", Gtk.main_quit)


def on_map(_widget, _event):
    print("ready", window.get_window().get_xid(), flush=True)


window.connect("map-event", on_map)
window.show_all()
Gtk.main()
