import 'package:flutter/services.dart';

/// The system proxy switch of the wayglass Windows plug-in.
class Wayglass {
  static const MethodChannel _channel = MethodChannel('proxy');

  /// Points every connection of the current user at 127.0.0.1:[port], except
  /// for local names and the [bypassDomain] patterns. True when the arguments
  /// were accepted.
  static Future<bool> startProxy(int port, List<String> bypassDomain) async {
    final result = await _channel.invokeMethod<bool>(
        'StartProxy', <String, Object>{'port': port, 'bypassDomain': bypassDomain});
    return result ?? false;
  }

  /// Switches every connection back to direct. With a positive [port] only
  /// when the proxy configured is 127.0.0.1:[port] or localhost:[port].
  static Future<bool> stopProxy({int? port}) async {
    final result = await _channel.invokeMethod<bool>(
        'StopProxy', port == null ? null : <String, Object>{'port': port});
    return result ?? false;
  }
}
