import 'package:flutter/foundation.dart' show immutable, listEquals;
import 'package:flutter/services.dart';

/// One connection's proxy settings, as the plug-in reads them back.
@immutable
class ProxySettings {
  /// Settings as read back; [Wayglass.queryProxy] and [Wayglass.changes]
  /// make them.
  const ProxySettings({
    required this.enabled,
    required this.server,
    required this.bypass,
    required this.pacUrl,
    required this.autoDetect,
    required this.own,
    this.saved = false,
  });

  /// Whether a proxy server is in use (WinINet's PROXY_TYPE_PROXY).
  final bool enabled;

  /// The stored proxy server text; empty when none is stored. Windows keeps
  /// it after the proxy is switched off.
  final String server;

  /// The bypass list split at ';', in order, `<local>` included.
  final List<String> bypass;

  /// The auto-config script URL; null unless auto-config is on.
  final String? pacUrl;

  /// Whether automatic proxy detection is on.
  final bool autoDetect;

  /// Whether the enabled proxy is 127.0.0.1:PORT or localhost:PORT for the
  /// port the query named, that is whether [Wayglass.stopProxy] with that
  /// port would switch it off; null when the query named no port.
  final bool? own;

  /// Whether the plug-in keeps a record of the user's own settings, which
  /// [Wayglass.stopProxy] with `restore: true` puts back (also after a
  /// crash of the app); false in change events.
  final bool saved;

  /// The settings in a map from the platform; null for anything else.
  /// Entries of the wrong type count as absent.
  static ProxySettings? _fromAnswer(Object? answer) {
    if (answer is! Map) return null;
    final server = answer['server'];
    final bypass = answer['bypass'];
    final pacUrl = answer['pacUrl'];
    final own = answer['own'];
    return ProxySettings(
      enabled: answer['enabled'] == true,
      server: server is String ? server : '',
      bypass: List<String>.unmodifiable(
        bypass is List ? bypass.whereType<String>() : const <String>[],
      ),
      pacUrl: pacUrl is String ? pacUrl : null,
      autoDetect: answer['autoDetect'] == true,
      own: own is bool ? own : null,
      saved: answer['saved'] == true,
    );
  }

  @override
  bool operator ==(Object other) =>
      other is ProxySettings &&
      other.enabled == enabled &&
      other.server == server &&
      listEquals(other.bypass, bypass) &&
      other.pacUrl == pacUrl &&
      other.autoDetect == autoDetect &&
      other.own == own &&
      other.saved == saved;

  @override
  int get hashCode => Object.hash(
      enabled, server, Object.hashAll(bypass), pacUrl, autoDetect, own, saved);

  @override
  String toString() =>
      'ProxySettings(enabled: $enabled, server: $server, bypass: $bypass, '
      'pacUrl: $pacUrl, autoDetect: $autoDetect, own: $own, saved: $saved)';
}

/// The system proxy switch of the wayglass plug-in.
///
/// On Windows every method changes or reads the current user's WinINet
/// settings (the LAN connection and every dial-up or VPN entry); on Linux
/// the desktop's own store (GNOME's settings, or KDE's file). On every
/// other platform each call throws [MissingPluginException]. The plug-in
/// never answers with an error, so no call throws [PlatformException];
/// argument errors are thrown here, before any call. Only static members:
/// not to be instantiated.
class Wayglass {
  Wayglass._();

  static const MethodChannel _channel = MethodChannel('proxy');
  static const EventChannel _changes = EventChannel('proxy/changes');

  // Stream has no whereType: the nulls are dropped by where, then cast.
  static final Stream<ProxySettings> _changeStream = _changes
      .receiveBroadcastStream()
      .map(ProxySettings._fromAnswer)
      .where((settings) => settings != null)
      .cast<ProxySettings>();

  /// The LAN settings each time they change, whoever changed them (this app,
  /// another program, a settings page, policy). A broadcast stream: the
  /// plug-in watches while at least one listener is subscribed and stops
  /// when the last one cancels. Each event is what [queryProxy] answers
  /// without a port ([ProxySettings.own] is null); a write that leaves the
  /// settings as they were gives none. Needs no window of the app: events
  /// come in a headless engine and in every engine of a multi-window app.
  static Stream<ProxySettings> get changes => _changeStream;

  /// Points every connection at the proxy 127.0.0.1:[port], except for
  /// local names and the [bypassDomain] patterns (matched by WinINet, e.g.
  /// `localhost`, `10.*`). Also switches off an auto-config script.
  ///
  /// First records the settings it replaces, unless they are already ours,
  /// so that [stopProxy] with `restore: true` can give them back.
  ///
  /// Completes with true once the plug-in accepted the arguments and saved
  /// the settings; it does not tell whether Windows took the setting for
  /// every connection (use [queryProxy] to see). On Linux true means stored
  /// in the desktop's own settings; false on a desktop with none. Throws
  /// [ArgumentError] for a port outside 1..65535.
  static Future<bool> startProxy(int port, List<String> bypassDomain) async {
    _checkPort(port);
    final arguments = {'port': port, 'bypassDomain': bypassDomain};
    final result = await _channel.invokeMethod<bool>('StartProxy', arguments);
    return result ?? false;
  }

  /// Switches every connection back to direct, but only when the proxy in
  /// use is ours: 127.0.0.1:[port] or localhost:[port] as a whole entry of
  /// the proxy list. Another program's proxy, or an auto-config script, is
  /// left alone. With [restore], puts the user's own settings back instead,
  /// as [startProxy] recorded them, and deletes the record.
  ///
  /// Completes with true when every connection was switched (or put back);
  /// false when the proxy was not ours (nothing changed), the dial-up and
  /// VPN entries could not be listed (then only the LAN was switched), or,
  /// with [restore], no readable record is kept (nothing changed). Throws
  /// [ArgumentError] for a port outside 1..65535.
  static Future<bool> stopProxy(int port, {bool restore = false}) async {
    _checkPort(port);
    final arguments = {'port': port, 'restore': restore};
    final result = await _channel.invokeMethod<bool>('StopProxy', arguments);
    return result ?? false;
  }

  /// Switches every connection to direct whoever set the proxy or the
  /// auto-config script: no ownership test. Meant for a user's explicit
  /// "turn the system proxy off".
  ///
  /// Completes with true when every connection was switched; false when the
  /// dial-up and VPN entries could not be listed (then only the LAN was).
  static Future<bool> switchToDirect() async {
    final result = await _channel.invokeMethod<bool>('StopProxy');
    return result ?? false;
  }

  /// Reads the settings of the LAN, or of the dial-up or VPN entry named
  /// [connection]; changes nothing.
  ///
  /// Completes with the settings, whose [ProxySettings.own] tells, when
  /// [port] is given, whether [stopProxy] with that port would switch them;
  /// null when Windows could not be read. Throws [ArgumentError] for a port
  /// outside 1..65535.
  static Future<ProxySettings?> queryProxy({
    String? connection,
    int? port,
  }) async {
    if (port != null) _checkPort(port);
    final arguments = {'connection': connection, 'port': port};
    final answer = await _channel.invokeMethod<Object>('QueryProxy', arguments);
    return ProxySettings._fromAnswer(answer);
  }

  /// Points every connection at the proxy auto-config script at [url]
  /// (replacing a proxy server set by [startProxy]).
  ///
  /// Completes with true once the plug-in accepted the URL; like
  /// [startProxy] it does not tell whether every connection took it. Throws
  /// [ArgumentError] unless [url] is an http or https URL of at most 2,048
  /// characters without control characters.
  static Future<bool> startPac(Uri url) async {
    final arguments = {'url': _checkPacUrl(url)};
    final result = await _channel.invokeMethod<bool>('StartPac', arguments);
    return result ?? false;
  }

  /// Switches every connection back to direct, but only when the LAN's
  /// auto-config script is on and its URL is exactly [url] (the URL stays
  /// stored).
  ///
  /// Completes with true when every connection was switched; false when the
  /// script in use is not [url] (nothing changed) or the dial-up and VPN
  /// entries could not be listed. The same checks on [url] as [startPac].
  static Future<bool> stopPac(Uri url) async {
    final arguments = {'url': _checkPacUrl(url)};
    final result = await _channel.invokeMethod<bool>('StopPac', arguments);
    return result ?? false;
  }

  static void _checkPort(int port) {
    if (port < 1 || port > 65535) {
      throw ArgumentError.value(port, 'port', 'must be within 1..65535');
    }
  }

  static bool _isControl(int c) => c < 0x20 || (c >= 0x7F && c <= 0x9F);

  static String _checkPacUrl(Uri url) {
    final text = url.toString();
    if ((url.scheme != 'http' && url.scheme != 'https') || url.host.isEmpty) {
      throw ArgumentError.value(url, 'url', 'must be an http or https URL');
    }
    if (text.length > 2048 || text.runes.any(_isControl)) {
      const reason = 'must have at most 2048 characters, no control character';
      throw ArgumentError.value(url, 'url', reason);
    }
    return text;
  }
}
