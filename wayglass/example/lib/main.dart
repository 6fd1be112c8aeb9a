import 'dart:async';

import 'package:flutter/material.dart';
import 'package:wayglass/wayglass.dart';

void main() => runApp(const ExampleApp());

/// One button per call of the plug-in, its last answer and the change events.
class ExampleApp extends StatelessWidget {
  const ExampleApp({super.key});

  @override
  Widget build(BuildContext context) {
    return const MaterialApp(
      title: 'wayglass example',
      home: ProxyPage(),
    );
  }
}

class ProxyPage extends StatefulWidget {
  const ProxyPage({super.key});

  @override
  State<ProxyPage> createState() => _ProxyPageState();
}

class _ProxyPageState extends State<ProxyPage> {
  static const int _port = 7890;
  static final Uri _pacUrl = Uri.parse('http://127.0.0.1:7890/proxy.pac');

  final List<ProxySettings> _events = <ProxySettings>[];
  StreamSubscription<ProxySettings>? _subscription;
  String _last = 'Nothing called yet.';

  @override
  void initState() {
    super.initState();
    _subscription = Wayglass.changes.listen(
      (settings) {
        setState(() {
          _events.insert(0, settings);
        });
      },
      onError: (Object error) {
        setState(() {
          _last = 'changes: $error';
        });
      },
    );
  }

  @override
  void dispose() {
    _subscription?.cancel();
    super.dispose();
  }

  Future<void> _run(String name, Future<Object?> Function() call) async {
    String text;
    try {
      text = '$name: ${await call()}';
    } on Exception catch (error) {
      // MissingPluginException on other platforms.
      text = '$name: $error';
    } on ArgumentError catch (error) {
      text = '$name: $error';
    }
    if (!mounted) return;
    setState(() {
      _last = text;
    });
  }

  @override
  Widget build(BuildContext context) {
    final calls = <String, Future<Object?> Function()>{
      'startProxy': () => Wayglass.startProxy(_port, ['localhost', '10.*']),
      'stopProxy': () => Wayglass.stopProxy(_port),
      'switchToDirect': Wayglass.switchToDirect,
      'queryProxy': () => Wayglass.queryProxy(port: _port),
      'startPac': () => Wayglass.startPac(_pacUrl),
      'stopPac': () => Wayglass.stopPac(_pacUrl),
    };
    return Scaffold(
      appBar: AppBar(title: const Text('wayglass')),
      body: Padding(
        padding: const EdgeInsets.all(16),
        child: Column(
          crossAxisAlignment: CrossAxisAlignment.start,
          children: [
            Wrap(
              spacing: 8,
              runSpacing: 8,
              children: [
                for (final entry in calls.entries)
                  ElevatedButton(
                    onPressed: () => _run(entry.key, entry.value),
                    child: Text(entry.key),
                  ),
              ],
            ),
            const SizedBox(height: 16),
            Text(_last),
            const SizedBox(height: 16),
            Text('Change events, newest first (${_events.length}):'),
            Expanded(
              child: ListView(
                children: [
                  for (final settings in _events) Text(settings.toString()),
                ],
              ),
            ),
          ],
        ),
      ),
    );
  }
}
