#!/usr/bin/python3
"""The Bluetooth service (BlueZ) for tests, on a private bus.

python3-dbusmock's bluez5 template on the bus named by DBUS_SYSTEM_BUS_ADDRESS
(never the machine's own), with what Qt's BlueZ backend needs beyond it, and
driven by one command per line on standard input. Each command is answered
with one line on standard output, "ok" or "error: REASON"; "ready" comes once
the service's name is on the bus. The stand-in ends when its standard input
closes or the bus goes away.

Commands (ADDR like AA:BB:CC:DD:EE:FF, HEX bytes without blanks):
  adapter                   adds the adapter hci0, switched on
  adapter-remove            removes hci0 and its devices
  power on|off              switches hci0 on or off (off also ends discovery)
  device ADDR [rssi N] [data CID=HEX]... [ibeacon UUID MAJOR MINOR POWER]...
                            a device the service knows. With rssi it is heard
                            now, and again each time a discovery starts, as
                            the service reports a beacon in range; without, it
                            is only in the service's cache.
  set ADDR [rssi N] [silent] [data CID=HEX]... [ibeacon ...]...
                            what the device advertises changes: all of it in
                            one PropertiesChanged, as the service sends it;
                            a company id given replaces that company's value
                            and keeps the others. "silent": no longer heard.
  remove ADDR               the service forgets the device
  after MS COMMAND          runs COMMAND MS milliseconds later; answers at once

How discovery behaves follows bluetoothd (src/adapter.c): stopping it drops
the RSSI of every device (the property goes away), and a device heard in a
new discovery gets its RSSI again, which the service signals as a change.
"""

import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

import dbusmock
from dbusmock import mockobject

ADAPTER_IFACE = 'org.bluez.Adapter1'
DEVICE_IFACE = 'org.bluez.Device1'
ADAPTER = 'hci0'
ADAPTER_PATH = '/org/bluez/' + ADAPTER

# Devices heard now: path -> the RSSI they are heard at.
heard = {}


def device_path(address):
    return ADAPTER_PATH + '/dev_' + address.upper().replace(':', '_')


def adapter():
    if ADAPTER_PATH not in mockobject.objects:
        raise ValueError('no adapter')
    return mockobject.objects[ADAPTER_PATH]


def device(address):
    path = device_path(address)
    if path not in mockobject.objects:
        raise ValueError('no device ' + address)
    return mockobject.objects[path]


def changed(obj, interface, values, invalidated=()):
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        interface, dbus.Dictionary(values, signature='sv'), dbus.Array(invalidated, signature='s')])


def ibeacon_frame(uuid, major, minor, power):
    uuid_bytes = bytes.fromhex(uuid.replace('-', ''))
    if len(uuid_bytes) != 16:
        raise ValueError('a UUID has 16 bytes: ' + uuid)
    return b'\x02\x15' + uuid_bytes + int(major).to_bytes(2, 'big') + int(minor).to_bytes(2, 'big') + \
        (int(power) & 0xFF).to_bytes(1, 'big')


def manufacturer_data(values):
    """ManufacturerData as the service sends it: a{qv}, each value a byte array."""
    return dbus.Dictionary(
        {dbus.UInt16(company): dbus.Array(data, signature='y') for company, data in values.items()},
        signature='qv', variant_level=1)


def parse_advert(words):
    """Reads rssi, silent, data and ibeacon words into a dictionary."""
    advert = {'data': {}}
    i = 0
    while i < len(words):
        word = words[i]
        if word == 'rssi':
            advert['rssi'] = int(words[i + 1])
            i += 2
        elif word == 'silent':
            advert['silent'] = True
            i += 1
        elif word == 'data':
            company, hex_bytes = words[i + 1].split('=', 1)
            advert['data'][int(company, 16)] = bytes.fromhex(hex_bytes)
            i += 2
        elif word == 'ibeacon':
            advert['data'][0x004C] = ibeacon_frame(*words[i + 1:i + 5])
            i += 5
        else:
            raise ValueError('unknown word ' + word)
    return advert


def start_discovery(obj):
    props = obj.props[ADAPTER_IFACE]
    if not props['Powered']:
        raise dbus.exceptions.DBusException('Resource Not Ready', name='org.bluez.Error.NotReady')
    if props['Discovering']:
        raise dbus.exceptions.DBusException('Operation already in progress', name='org.bluez.Error.InProgress')
    props['Discovering'] = dbus.Boolean(True, variant_level=1)
    changed(obj, ADAPTER_IFACE, {'Discovering': props['Discovering']})
    # Devices in range are heard again shortly after the scan starts.
    GLib.timeout_add(20, hear_again)


def hear_again():
    if ADAPTER_PATH not in mockobject.objects or not adapter().props[ADAPTER_IFACE]['Discovering']:
        return False
    for path, rssi in heard.items():
        if path in mockobject.objects:
            obj = mockobject.objects[path]
            obj.props[DEVICE_IFACE]['RSSI'] = dbus.Int16(rssi, variant_level=1)
            changed(obj, DEVICE_IFACE, {'RSSI': obj.props[DEVICE_IFACE]['RSSI']})
    return False


def end_discovery(obj):
    props = obj.props[ADAPTER_IFACE]
    props['Discovering'] = dbus.Boolean(False, variant_level=1)
    changed(obj, ADAPTER_IFACE, {'Discovering': props['Discovering']})
    for path, dev in list(mockobject.objects.items()):
        if path.startswith(ADAPTER_PATH + '/') and 'RSSI' in dev.props[DEVICE_IFACE]:
            del dev.props[DEVICE_IFACE]['RSSI']
            changed(dev, DEVICE_IFACE, {}, ['RSSI'])


def stop_discovery(obj):
    if not obj.props[ADAPTER_IFACE]['Discovering']:
        raise dbus.exceptions.DBusException('No discovery started', name='org.bluez.Error.Failed')
    end_discovery(obj)


def remove_device(obj, path):
    heard.pop(path, None)
    mockobject.objects['/'].RemoveObject(path)
    mockobject.objects['/'].EmitSignal(dbusmock.OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                                      [dbus.ObjectPath(path), [DEVICE_IFACE]])


def add_adapter(main):
    main.AddAdapter(ADAPTER, 'beacon-test')
    obj = adapter()
    # The template's discovery neither refuses a switched-off adapter nor
    # drops RSSI at the end, as the service does.
    obj.AddMethods(ADAPTER_IFACE, [
        ('StartDiscovery', '', '', start_discovery),
        ('StopDiscovery', '', '', stop_discovery),
        ('RemoveDevice', 'o', '', remove_device),
    ])
    obj.props[ADAPTER_IFACE]['PowerState'] = dbus.String('on', variant_level=1)


def set_power(on):
    obj = adapter()
    props = obj.props[ADAPTER_IFACE]
    props['Powered'] = dbus.Boolean(on, variant_level=1)
    props['PowerState'] = dbus.String('on' if on else 'off', variant_level=1)
    changed(obj, ADAPTER_IFACE, {'Powered': props['Powered'], 'PowerState': props['PowerState']})
    if not on and props['Discovering']:
        end_discovery(obj)


def add_device(main, address, advert):
    path = device_path(address)
    adapter()
    # Built here rather than with the template's AddDevice, whose
    # ManufacturerData has a type Qt cannot read (an array of dictionaries)
    # and goes out in InterfacesAdded before it could be set right.
    props = {
        'Address': dbus.String(address.upper(), variant_level=1),
        'AddressType': dbus.String('random', variant_level=1),
        'Alias': dbus.String(address.upper().replace(':', '-'), variant_level=1),
        'UUIDs': dbus.Array([], signature='s', variant_level=1),
        'Paired': dbus.Boolean(False, variant_level=1),
        'Connected': dbus.Boolean(False, variant_level=1),
        'Trusted': dbus.Boolean(False, variant_level=1),
        'Blocked': dbus.Boolean(False, variant_level=1),
        'LegacyPairing': dbus.Boolean(False, variant_level=1),
        'ServicesResolved': dbus.Boolean(False, variant_level=1),
        'Adapter': dbus.ObjectPath(ADAPTER_PATH, variant_level=1),
        'ManufacturerData': manufacturer_data(advert['data']),
    }
    if 'rssi' in advert:
        props['RSSI'] = dbus.Int16(advert['rssi'], variant_level=1)
        heard[path] = advert['rssi']
    main.AddObject(path, DEVICE_IFACE, props, [])
    main.object_manager_emit_added(path)


def set_device(address, advert):
    obj = device(address)
    props = obj.props[DEVICE_IFACE]
    values = {}
    if advert['data']:
        merged = {int(company): bytes(data) for company, data in props['ManufacturerData'].items()}
        merged.update(advert['data'])
        props['ManufacturerData'] = manufacturer_data(merged)
        values['ManufacturerData'] = props['ManufacturerData']
    if 'rssi' in advert:
        props['RSSI'] = dbus.Int16(advert['rssi'], variant_level=1)
        values['RSSI'] = props['RSSI']
        heard[obj.path] = advert['rssi']
    if advert.get('silent'):
        heard.pop(obj.path, None)
    if values:
        changed(obj, DEVICE_IFACE, values)


def run(main, line):
    words = line.split()
    if not words:
        raise ValueError('empty command')
    command, args = words[0], words[1:]
    if command == 'adapter':
        add_adapter(main)
    elif command == 'adapter-remove':
        adapter()
        for path in [p for p in heard if p.startswith(ADAPTER_PATH + '/')]:
            del heard[path]
        main.RemoveAdapterWithDevices(ADAPTER)
    elif command == 'power':
        set_power(args == ['on'])
    elif command == 'device':
        add_device(main, args[0], parse_advert(args[1:]))
    elif command == 'set':
        set_device(args[0], parse_advert(args[1:]))
    elif command == 'remove':
        remove_device(adapter(), device(args[0]).path)
    elif command == 'after':
        delay = int(args[0])
        later = ' '.join(args[1:])

        def fire():
            try:
                run(main, later)
            except Exception as error:  # pylint: disable=broad-except
                print(f'bluez stand-in: "{later}" failed: {error}', file=sys.stderr, flush=True)
            return False
        GLib.timeout_add(delay, fire)
    else:
        raise ValueError('unknown command ' + command)


def main():
    address = os.environ.get('DBUS_SYSTEM_BUS_ADDRESS', '')
    if not address or 'system_bus_socket' in address:
        print('error: DBUS_SYSTEM_BUS_ADDRESS must name a private bus', flush=True)
        return 2
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    loop = GLib.MainLoop()
    bus.add_signal_receiver(loop.quit, signal_name='Disconnected', path='/org/freedesktop/DBus/Local',
                            dbus_interface='org.freedesktop.DBus.Local')
    name = dbus.service.BusName('org.bluez', bus, allow_replacement=True, replace_existing=True,
                                do_not_queue=True)
    # dbusmock logs every call to standard output unless it has a file.
    root = mockobject.DBusMockObject(name, '/', dbusmock.OBJECT_MANAGER_IFACE, {},
                                     os.environ.get('BEACON_STANDIN_LOG', os.devnull), True)
    root.AddTemplate('bluez5', None)
    mockobject.objects['/'] = root

    pending = b''

    def on_input(_source, _condition):
        nonlocal pending
        data = os.read(sys.stdin.fileno(), 4096)
        if not data:
            loop.quit()
            return False
        pending += data
        while b'\n' in pending:
            line, pending = pending.split(b'\n', 1)
            try:
                run(root, line.decode().strip())
                print('ok', flush=True)
            except Exception as error:  # pylint: disable=broad-except
                print(f'error: {error}', flush=True)
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
    print('ready', flush=True)
    loop.run()
    return 0


if __name__ == '__main__':
    sys.exit(main())
