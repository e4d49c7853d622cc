#!/usr/bin/env bash
echo "no tests yet"
